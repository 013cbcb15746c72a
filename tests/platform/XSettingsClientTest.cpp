// The _XSETTINGS_SETTINGS property as managers write it, in both byte orders, read value by value.
#include "platform/linux/XSettingsClient.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Writes a property the way a manager does: header, then each setting padded to 4.
class Property {
public:
    explicit Property(bool bigEndian) : big(bigEndian) {}
    // Returns the object itself, as the other setters do, so a property is written as one chain;
    // settings land in the bytes in call order.
    Property& integer(const QByteArray& name, quint32 value)
    {
        head(0, name);
        card32(value);
        return *this;
    }
    Property& string(const QByteArray& name, const QByteArray& value)
    {
        head(1, name);
        // The length counts the value without its padding, so a reader has to round up by itself:
        // "Adwaita" is written as 7 and takes 8 bytes.
        card32(quint32(value.size()));
        bytes += value;
        pad();
        return *this;
    }
    Property& colour(const QByteArray& name)
    {
        head(2, name);
        // Eight bytes whatever the colour, already a multiple of 4, hence no padding.
        bytes += QByteArray(8, '\x7f');
        return *this;
    }
    Property& unknown(const QByteArray& name)
    {
        // Type 9 is none of the three written above, so a reader cannot tell how long the value
        // after the head is.
        head(9, name);
        card32(1);
        return *this;
    }
    // Builds the header last, when the count is final, and puts it in front: order byte, three
    // unused bytes, serial, count, 12 bytes in all.
    QByteArray data() const
    {
        QByteArray header(big ? "B" : "l");
        header += QByteArray(3, '\0');
        header += word(7) + word(count);
        return header + bytes;
    }

private:
    QByteArray word(quint32 v) const
    {
        QByteArray w(4, '\0');
        auto* p = reinterpret_cast<uchar*>(w.data());
        big ? qToBigEndian(v, p) : qToLittleEndian(v, p);
        return w;
    }
    void card32(quint32 v) { bytes += word(v); }
    void pad()
    {
        // Counts from the start of the body; the 12-byte header in front does not shift the
        // alignment.
        while (bytes.size() % 4)
            bytes += '\0';
    }
    // Starts a setting and counts it. For "Xft/DPI", 4 bytes and a 7-byte name make 11, padded to
    // 12, and the serial ends the head at 16.
    void head(char type, const QByteArray& name)
    {
        ++count;
        bytes += type;
        bytes += '\0';
        QByteArray length(2, '\0');
        auto* p = reinterpret_cast<uchar*>(length.data());
        big ? qToBigEndian(quint16(name.size()), p) : qToLittleEndian(quint16(name.size()), p);
        bytes += length + name;
        pad();
        card32(3); // last-change serial
    }
    bool big;
    quint32 count = 0;
    QByteArray bytes;
};

TEST(XSettingsClient, ParsesEachValueInEitherByteOrder)
{
    for (const bool big : {false, true}) {
        // The colour stands first, so the other values are found only if its 8 bytes are stepped
        // over correctly.
        const QByteArray data = Property(big)
                                    .colour("Gtk/Color")
                                    .integer("Gdk/WindowScalingFactor", 2)
                                    .string("Net/ThemeName", "Adwaita-dark")
                                    .string("Gtk/FontName", "Cantarell 11")
                                    .data();
        const char* order = big ? "big-endian" : "little-endian";
        EXPECT_EQ(XSettingsClient::parse(data, "Gdk/WindowScalingFactor"), QVariant(2)) << order;
        EXPECT_EQ(XSettingsClient::parse(data, "Net/ThemeName"), QVariant(QStringLiteral("Adwaita-dark"))) << order;
        EXPECT_EQ(XSettingsClient::parse(data, "Gtk/FontName"), QVariant(QStringLiteral("Cantarell 11"))) << order;
        EXPECT_FALSE(XSettingsClient::parse(data, "Gtk/Color").isValid()) << order << ": colours are skipped";
        EXPECT_FALSE(XSettingsClient::parse(data, "Net/IconThemeName").isValid()) << order;
    }
}

TEST(XSettingsClient, DamagedPropertiesGiveNothingRatherThanGarbage)
{
    const QByteArray whole = Property(false).string("Net/ThemeName", "Adwaita").integer("Xft/DPI", 98304).data();
    // Eight bytes keep the order byte and the serial but lose the count; taking 2 off the end
    // leaves half of the 4-byte Xft/DPI value.
    const struct {
        const char* name;
        QByteArray data;
        QByteArray wanted;
    } cases[] = {
        {"empty", {}, "Net/ThemeName"},
        {"header cut short", whole.left(8), "Net/ThemeName"},
        {"the last value cut off", whole.left(whole.size() - 2), "Xft/DPI"},
        {"an unknown type hides what follows", Property(false).unknown("Odd/Thing").integer("Xft/DPI", 1).data(), "Xft/DPI"},
    };
    for (const auto& row : cases)
        EXPECT_FALSE(XSettingsClient::parse(row.data, row.wanted).isValid()) << row.name;
    // Shows that the cuts, not the way the bytes were built, make the rows above fail.
    EXPECT_EQ(XSettingsClient::parse(whole, "Xft/DPI"), QVariant(98304)) << "and the whole one reads";
}

} // namespace
