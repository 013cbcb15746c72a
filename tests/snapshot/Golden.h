#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

// QUILLBAY_UPDATE_GOLDENS=1 writes the images as the new goldens instead of comparing.
// Fonts render slightly differently between machines: a pixel counts as different only
// beyond a small step, and a few such pixels are allowed.
inline void expectLikeGolden(const QString& file, const QString& golden)
{
    const QImage a = QImage(file).convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(golden).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(a.isNull()) << file.toStdString();
    if (qEnvironmentVariableIsSet("QUILLBAY_UPDATE_GOLDENS")) {
        QDir().mkpath(QFileInfo(golden).path());
        QFile::remove(golden);
        ASSERT_TRUE(a.save(golden, "png"));
        return;
    }
    ASSERT_FALSE(b.isNull()) << golden.toStdString();
    ASSERT_EQ(a.size(), b.size());
    qint64 different = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            different += d > 40;
        }
    }
    EXPECT_LT(double(different) / double(a.width() * a.height()), 0.01) << file.toStdString();
}

