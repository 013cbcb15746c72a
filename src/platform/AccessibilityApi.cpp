/*
 * Translates roles to log names and back by searching one shared table in both directions.
 */
#include "platform/AccessibilityApi.h"

#include <array>
#include <utility>

namespace {

// A new role needs a row here and a higher count; without the row its name is empty and reading it
// gives `other`.
constexpr std::array<std::pair<AXRole, const char*>, 12> names{{
    {AXRole::application, "AXApplication"},
    {AXRole::frame, "AXFrame"},
    {AXRole::textField, "AXTextField"},
    {AXRole::textArea, "AXTextArea"},
    {AXRole::searchField, "AXSearchField"},
    {AXRole::comboBox, "AXComboBox"},
    {AXRole::secureTextField, "AXSecureTextField"},
    {AXRole::staticText, "AXStaticText"},
    {AXRole::webArea, "AXWebArea"},
    {AXRole::terminal, "AXTerminal"},
    {AXRole::link, "AXLink"},
    {AXRole::image, "AXImage"},
}};

}

QString axRoleName(AXRole role)
{
    for (const auto& [r, name] : names)
        if (r == role)
            return QString::fromLatin1(name);
    // `other` does not survive a round trip: its empty name reads back as `none`.
    return {};
}

AXRole axRoleNamed(const QString& name)
{
    if (name.isEmpty())
        return AXRole::none;
    for (const auto& [r, n] : names)
        if (name == QLatin1String(n))
            return r;
    return AXRole::other;
}
