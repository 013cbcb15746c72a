/*
 * Turns the argument list into one decision and builds the texts that answer it. parse picks the
 * action; helpText, versionText and usageText only return strings, so printing them and ending the
 * process is left to the caller. A refused argument leaves parse in Parsed::offending, the value
 * usageText takes to name it. Each text already ends with a line feed.
 */
#include "app/CommandLine.h"

#include "base/L.h"

#ifndef QUILLBAY_VERSION
// Must be a quoted string literal: versionText joins it to its neighbours by literal
// concatenation, so a bare value such as 1.2 would not compile there.
#define QUILLBAY_VERSION "unknown"
#endif

namespace CommandLine {

Parsed parse(const QStringList& arguments)
{
    // Each branch returns, so the first argument alone decides: "--help junk" gives help, while
    // "junk --help" gives usageError with "junk" as the offending one.
    for (const QString& a : arguments) {
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return {Action::help, {}};
        if (a == QLatin1String("--version") || a == QLatin1String("-V"))
            return {Action::version, {}};
        // Positional arguments too: the program opens nothing, so a file name is a mistake.
        return {Action::usageError, a};
    }
    // Reached only with an empty list; the default Parsed means Action::run with nothing
    // offending.
    return {};
}

QString helpText(const Lang& lang)
{
    // Russian comes first, English second. Both list the same options, variables and files, so a
    // change belongs in both. Super+E is written out by hand here and has to follow
    // HotKeySetting::fallback().
    return L(lang, QStringLiteral(
                 "Запуск: quillbay [--help | --version]\n"
                 "\n"
                 "Переводит выделенный текст на месте. Quillbay живёт в области уведомлений: выделите текст\n"
                 "в любом приложении и нажмите Super+E (другую клавишу задаёт настройка hotKey); поверх\n"
                 "выделения появится карточка с переводом, щелчок по ней копирует перевод.\n"
                 "\n"
                 "Параметры:\n"
                 "  -h, --help      показать эту справку и выйти\n"
                 "  -V, --version   показать версию и выйти\n"
                 "\n"
                 "Переменные окружения:\n"
                 "  QUILLBAY_LANG=ru       русский интерфейс (иначе английский)\n"
                 "  QUILLBAY_SNAPSHOT=DIR  нарисовать образцы карточек в DIR и выйти\n"
                 "  QUILLBAY_README=DIR    нарисовать иллюстрации в DIR и выйти\n"
                 "  QUILLBAY_AUTOTEST=ID   перевести выделение в приложении ID, напечатать, что показала карточка, выйти\n"
                 "\n"
                 "Файлы:\n"
                 "  настройки  $XDG_CONFIG_HOME/fenlark/Quillbay.conf\n"
                 "  словарь    $XDG_DATA_HOME/Quillbay/dictionary.txt\n"
                 "  журнал     $XDG_STATE_HOME/Quillbay/Quillbay.log\n"),
             QStringLiteral(
                 "Usage: quillbay [--help | --version]\n"
                 "\n"
                 "Translates selected text where it stands. Quillbay lives in the system tray: select text in\n"
                 "any application and press Super+E (the hotKey setting chooses another key); a card with the\n"
                 "translation appears over the selection, and a click on it copies the translation.\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help      show this help and exit\n"
                 "  -V, --version   show the version and exit\n"
                 "\n"
                 "Environment:\n"
                 "  QUILLBAY_LANG=ru       Russian interface (English otherwise)\n"
                 "  QUILLBAY_SNAPSHOT=DIR  render sample cards into DIR and exit\n"
                 "  QUILLBAY_README=DIR    render the illustration images into DIR and exit\n"
                 "  QUILLBAY_AUTOTEST=ID   translate the selection of application ID, print what the card showed, exit\n"
                 "\n"
                 "Files:\n"
                 "  settings    $XDG_CONFIG_HOME/fenlark/Quillbay.conf\n"
                 "  dictionary  $XDG_DATA_HOME/Quillbay/dictionary.txt\n"
                 "  log         $XDG_STATE_HOME/Quillbay/Quillbay.log\n"));
}

QString versionText()
{
    return QStringLiteral("quillbay " QUILLBAY_VERSION "\n");
}

QString usageText(const Lang& lang, const QString& offending)
{
    // The argument is filled in after the language is chosen, so both texts need their own %1.
    return L(lang, QStringLiteral("quillbay: неизвестный параметр «%1»\nЗапуск: quillbay [--help | --version]\n"),
             QStringLiteral("quillbay: unknown option '%1'\nUsage: quillbay [--help | --version]\n"))
        .arg(offending);
}

} // namespace CommandLine
