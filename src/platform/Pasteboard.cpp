#include "platform/Pasteboard.h"

QCoro::Task<std::optional<QList<Pasteboard::Item>>> Pasteboard::readAll()
{
    if (!ownerResponsive())
        co_return std::nullopt;
    co_return snapshot();
}

QCoro::Task<std::optional<QString>> Pasteboard::readText()
{
    co_return text();
}
