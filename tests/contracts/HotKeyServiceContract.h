#pragma once

#include "platform/HotKeyService.h"

#include <gtest/gtest.h>
#include <Qt>
#include <vector>

// What every HotKeyService must do, run over the in-memory fake and over the X11 provider.
// A Driver owns the service and knows how to press chords and how another client takes one:
//   HotKeyService& service();
//   void press(std::initializer_list<KeyChord>);   presses in order, as a user would
//   bool waitFor(std::function<bool()>);           until the presses so far have been delivered
//   bool takeElsewhere(KeyChord);                  another client holds the chord from now on
// Presses arrive in order: a registered chord pressed last shows that the ones before it were seen.
template <class Driver>
class HotKeyServiceContract : public ::testing::Test {
protected:
    static constexpr KeyChord superE{Qt::Key_E, Qt::MetaModifier};
    static constexpr KeyChord superR{Qt::Key_R, Qt::MetaModifier};

    void SetUp() override
    {
        driver.service().installHandler([this](quint32 id) {
            fired.push_back(id);
            if (onPress)
                onPress(id);
        });
    }
    bool delivered(size_t n)
    {
        return driver.waitFor([&] { return fired.size() >= n; });
    }

    Driver driver;
    std::vector<quint32> fired;
    std::function<void(quint32)> onPress;
};

TYPED_TEST_SUITE_P(HotKeyServiceContract);

TYPED_TEST_P(HotKeyServiceContract, EachPressDeliversItsIdOnceInOrder)
{
    auto& service = this->driver.service();
    ASSERT_NE(service.registerChord(1, this->superE), 0u);
    ASSERT_NE(service.registerChord(2, this->superR), 0u);
    EXPECT_TRUE(this->fired.empty()) << "registering delivers nothing";
    this->driver.press({this->superE, this->superR, this->superE});
    ASSERT_TRUE(this->delivered(3));
    EXPECT_EQ(this->fired, (std::vector<quint32>{1, 2, 1}));
}

TYPED_TEST_P(HotKeyServiceContract, UnregisteredChordIsSilent)
{
    auto& service = this->driver.service();
    const auto e = service.registerChord(1, this->superE);
    ASSERT_NE(e, 0u);
    ASSERT_NE(service.registerChord(2, this->superR), 0u);
    service.unregisterChord(e);
    this->driver.press({this->superE, this->superR});
    ASSERT_TRUE(this->delivered(1));
    EXPECT_EQ(this->fired, (std::vector<quint32>{2}));
}

TYPED_TEST_P(HotKeyServiceContract, SameChordTwiceFiresTheNewestUntilBothGo)
{
    auto& service = this->driver.service();
    const auto first = service.registerChord(1, this->superE);
    const auto second = service.registerChord(3, this->superE);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    ASSERT_NE(service.registerChord(2, this->superR), 0u);
    this->driver.press({this->superE});
    ASSERT_TRUE(this->delivered(1));
    service.unregisterChord(second);
    this->driver.press({this->superE});
    ASSERT_TRUE(this->delivered(2));
    service.unregisterChord(first);
    this->driver.press({this->superE, this->superR});
    ASSERT_TRUE(this->delivered(3));
    EXPECT_EQ(this->fired, (std::vector<quint32>{3, 1, 2}));
}

TYPED_TEST_P(HotKeyServiceContract, ChordTakenElsewhereIsRefusedAndOthersStillWork)
{
    auto& service = this->driver.service();
    ASSERT_TRUE(this->driver.takeElsewhere(this->superE));
    EXPECT_EQ(service.registerChord(1, this->superE), 0u);
    ASSERT_NE(service.registerChord(2, this->superR), 0u);
    this->driver.press({this->superR});
    ASSERT_TRUE(this->delivered(1));
    EXPECT_EQ(this->fired, (std::vector<quint32>{2}));
}

TYPED_TEST_P(HotKeyServiceContract, HandlerMayUnregisterItsOwnChord)
{
    auto& service = this->driver.service();
    const auto e = service.registerChord(1, this->superE);
    ASSERT_NE(e, 0u);
    ASSERT_NE(service.registerChord(2, this->superR), 0u);
    this->onPress = [&](quint32 id) {
        if (id == 1)
            service.unregisterChord(e);
    };
    this->driver.press({this->superE, this->superE, this->superR});
    ASSERT_TRUE(this->delivered(2));
    EXPECT_EQ(this->fired, (std::vector<quint32>{1, 2}));
}

REGISTER_TYPED_TEST_SUITE_P(HotKeyServiceContract, EachPressDeliversItsIdOnceInOrder, UnregisteredChordIsSilent,
                            SameChordTwiceFiresTheNewestUntilBothGo, ChordTakenElsewhereIsRefusedAndOthersStillWork,
                            HandlerMayUnregisterItsOwnChord);
