// quillbay-endpoints: an HTTPS stand-in of the two translation endpoints on loopback, for the
// tests and the demo. The command line is described in README.md next to this file; keep the
// two in step.
#include "Certificates.h"

#include <httplib.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Set by the signal handlers, or by main() when a ready file cannot be written. Handler threads
// read it in pause() and in the drip reply, so that a stop does not wait for slow answers.
std::atomic<bool> stopping{false};

// What the command line asked for. Port 0 means any free port, and an empty path turns its feature
// off: no log, no control, no plain HTTP listener.
struct Options {
    int port = 0;
    std::string readyFile;
    std::string plainReadyFile;
    std::string logFile;
    std::string controlFile;
    std::string certs;
    std::string makeCerts;
    std::string fixtures = QUILLBAY_ENDPOINTS_FIXTURES;
};

void usage(FILE* out)
{
    std::fputs("usage: quillbay-endpoints [--port N] [--ready-file F] [--plain-ready-file F] [--log F] [--control F] [--certs DIR] [--fixtures DIR]\n"
               "       quillbay-endpoints --make-certs DIR\n",
               out);
}

// Sleeps in short steps so that a stop ends every waiting handler quickly.
void pause(std::chrono::milliseconds total)
{
    // The steady clock keeps the length right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + total;
    // The last step is cut to what remains: 50 ms is slept as 20, 20 and about 10. A remainder
    // that has just turned negative returns at once.
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(20ms, end - std::chrono::steady_clock::now()));
}

// Seconds since the epoch with their fraction, so that the log shows the gap between two requests.
double wallSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// application/x-www-form-urlencoded decoding of one value: %XX and "+" as a space.
QString formDecode(const std::string& s)
{
    QByteArray bytes = QByteArray::fromStdString(s);
    // This must come before the percent decoding, or an encoded plus would become a space too. In
    // this order "a%2Bb+c" gives "a+b c".
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// A decoded form or query string. The fields keep their order and duplicates, which a map would
// lose; q is unset when the field is absent, but set and empty for "q=".
struct Form {
    QJsonArray fields; // [[name, value], ...] in order
    std::optional<QString> q;
};

Form parseForm(const std::string& body)
{
    Form form;
    if (body.empty())
        return form;
    size_t start = 0;
    // With <= an empty field after a trailing "&" is kept: "a=1&" gives ["a","1"] and ["",""]. The
    // last field sets end to the size, so start goes one past it and the loop stops.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string field = body.substr(start, end - start);
        // Only the first "=" separates, so "q=a=b" has the value "a=b". Without one, the whole
        // field is the name and the value is empty.
        const size_t eq = field.find('=');
        const QString name = formDecode(field.substr(0, eq));
        const QString value = eq == std::string::npos ? QString() : formDecode(field.substr(eq + 1));
        form.fields.append(QJsonArray{name, value});
        // The first q wins; later ones appear only among the fields.
        if (name == u"q" && !form.q)
            form.q = value;
        start = end + 1;
    }
    return form;
}

// Appends one JSON object per line to the request log. Handlers of both servers share one recorder
// from several threads, and the mutex keeps their lines from mixing.
class Recorder {
public:
    explicit Recorder(std::string path) : path(std::move(path)) {}
    void write(const QJsonObject& line)
    {
        if (path.empty())
            return;
        // Compact JSON escapes line breaks inside strings, so the newline added here is the only
        // one and a reader can split on it.
        const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        std::lock_guard lock(mutex);
        // Opened per line, so that a reader sees every line as soon as the request arrives.
        if (FILE* f = std::fopen(path.c_str(), "a")) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
            std::fclose(f);
        }
    }

private:
    std::string path;
    std::mutex mutex;
};

// Reads the control file anew and returns the part for one endpoint. No file, unreadable JSON or a
// missing endpoint all give an empty object, which the handlers take as their defaults.
QJsonObject control(const std::string& file, const char* endpoint)
{
    if (file.empty())
        return {};
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String(endpoint)).toObject();
}

// One character from the Cyrillic block U+0400 to U+04FF is enough for "ru", even in a mixed text.
// Everything else counts as "en", the empty text included.
QString detectSource(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return QStringLiteral("ru");
    }
    return QStringLiteral("en");
}

// The reply shapes the service sends: element [0] a list of [translation, original, null, null, n]
// segments, one per line, element [2] the source; the trailing elements are ignored by readers.
QStringList lines(const QString& text)
{
    QStringList out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        // The newline stays with its line, so the pieces joined give the text back. "a\nb" becomes
        // "a\n" and "b", while "a\n" is one piece with no empty one after it.
        end = end < 0 ? text.size() : end + 1;
        out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

std::string gtxReply(const QString& translated, const QString& original, const QJsonValue& source)
{
    const QStringList out = lines(translated);
    const QStringList in = lines(original);
    QJsonArray segments;
    // The translation sets the number of segments. Where the original has fewer lines, value()
    // gives an empty string instead of reading past the end; surplus original lines are left out.
    for (qsizetype i = 0; i < out.size(); ++i)
        segments.append(QJsonArray{out[i], in.value(i), QJsonValue::Null, QJsonValue::Null, 10});
    const QJsonArray reply{segments, QJsonValue::Null, source, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, 1,
                           QJsonArray{}, QJsonArray{QJsonArray{source}, QJsonValue::Null, QJsonArray{1}, QJsonArray{source}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

std::string dictReply(const QString& translated, const QJsonValue& source)
{
    // Not QJsonArray{QJsonArray{...}}: clang takes a single element of the same type as a copy.
    QJsonArray reply;
    // The result is a list holding one pair, such as [["[ru] Hello","en"]].
    reply.append(QJsonArray{translated, source});
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

// A file that cannot be opened gives an empty string, so the fixture reply then has an empty body.
std::string readFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Answers the two form-encoded endpoints. The request is logged first, then the control file is
// read, the normal reply is built, and the "reply" kind decides how that reply is sent or spoiled.
void handle(const Options& options, Recorder& recorder, const char* endpoint, const httplib::Request& req, const std::string& rawBody, httplib::Response& res)
{
    // Taken before any parsing, so that the logged time is as close to the arrival as possible.
    const double arrival = wallSeconds();
    const size_t qmark = req.target.find('?');
    // Cut from the raw target, so that the log shows the query with its encoding as the client
    // sent it.
    const std::string rawQuery = qmark == std::string::npos ? std::string() : req.target.substr(qmark + 1);
    const Form body = parseForm(rawBody);
    const Form query = parseForm(rawQuery);

    QJsonObject headers;
    for (const auto& [name, value] : req.headers) {
        // A few names httplib adds for itself are not what the client sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        // A header sent twice keeps one value, as insert() replaces the earlier one.
        headers.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    QJsonObject line{
        {"t", arrival},
        {"endpoint", QString::fromLatin1(endpoint)},
        {"method", QString::fromStdString(req.method)},
        {"path", QString::fromStdString(req.path)},
        {"query", QString::fromStdString(rawQuery)},
        {"queryItems", query.fields},
        {"headers", headers},
        {"body", QString::fromStdString(rawBody)},
        {"bodyFields", body.fields},
    };
    // A q in the body wins over one in the query. The log has null when neither has it, which
    // differs from an empty text.
    const std::optional<QString> q = body.q ? body.q : query.q;
    line.insert("q", q ? QJsonValue(*q) : QJsonValue(QJsonValue::Null));
    // Logged before any delay, so that a test can see the request while its answer is still held
    // back.
    recorder.write(line);

    const QJsonObject c = control(options.controlFile, endpoint);
    const QString kind = c.value("reply").toString(QStringLiteral("translate"));
    if (c.contains("delayMs"))
        pause(std::chrono::milliseconds(c.value("delayMs").toInt()));

    const QString text = q.value_or(QString());
    // The target language is looked up in the query alone, even for a POST; the first "tl" counts,
    // and without one the target is empty.
    const QString target = query.fields.isEmpty() ? QString() : [&] {
        for (const QJsonValue& f : query.fields) {
            if (f.toArray().at(0).toString() == u"tl")
                return f.toArray().at(1).toString();
        }
        return QString();
    }();
    // Without a fixed text the reply is the original behind the target: "Hello" with tl=ru becomes
    // "[ru] Hello". A test can thus tell which text and language arrived.
    const QString translated = c.contains("text") ? c.value("text").toString() : QStringLiteral("[%1] ").arg(target) + text;
    // A "source" in the control is passed on as any JSON value, null included. The
    // sourceFromTarget switch below overrides it and the guess alike.
    QJsonValue source = c.contains("source") ? c.value("source") : QJsonValue(detectSource(text));
    if (c.value("sourceFromTarget").toBool())
        source = target;
    // Built for every kind, because brokenJson, drop and drip send parts of this same reply.
    const std::string wire = std::string(endpoint) == "gtx" ? gtxReply(translated, text, source) : dictReply(translated, source);
    const char* json = "application/json; charset=utf-8";

    if (kind == u"translate") {
        res.status = c.value("status").toInt(200);
        res.set_content(wire, json);
    } else if (kind == u"status") {
        res.status = c.value("status").toInt(500);
        // HTTP allows no body with 204 and 304.
        if (res.status != 204 && res.status != 304)
            res.set_content(c.value("body").toString().toStdString(), "text/plain; charset=utf-8");
    } else if (kind == u"html") {
        // A web page with status 200, as a network's login page would give it: only the content
        // tells the client that this is no translation.
        res.status = c.value("status").toInt(200);
        res.set_content("<!DOCTYPE html><html><head><title>Sign in</title></head><body><form>Wi-Fi login</form></body></html>", "text/html; charset=utf-8");
    } else if (kind == u"brokenJson") {
        res.status = 200;
        // The length sent matches the shortened text, so the transfer itself succeeds and only the
        // JSON parser fails. In "drop" below it is the transfer that breaks.
        res.set_content(wire.substr(0, wire.size() / 2), json);
    } else if (kind == u"fixture") {
        std::string path = c.value("fixture").toString().toStdString();
        // A relative name is looked up in the fixtures folder, an absolute one is used as it is.
        if (!path.empty() && path[0] != '/')
            path = options.fixtures + "/" + path;
        res.status = c.value("status").toInt(200);
        res.set_content(readFile(path), json);
    } else if (kind == u"hang") {
        // Two minutes unless hangMs says otherwise; a stop ends the wait early.
        pause(std::chrono::milliseconds(c.value("hangMs").toInt(120'000)));
        res.status = 503;
    } else if (kind == u"drop") {
        // Promises the whole reply, sends half of it, then closes the connection.
        const std::string half = wire.substr(0, wire.size() / 2);
        res.status = 200;
        // The full size is announced, then returning false after the first half makes httplib give
        // up the connection. The half is captured by value because the provider runs after this
        // function has returned.
        res.set_content_provider(wire.size(), "application/octet-stream", [half](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0)
                sink.write(half.data(), half.size());
            return false;
        });
    } else if (kind == u"drip") {
        // One byte every intervalMs. Not a compressible type: httplib would gzip a stream whole.
        const int interval = c.value("intervalMs").toInt(200);
        res.status = 200;
        res.set_chunked_content_provider("application/octet-stream", [wire, interval](size_t offset, httplib::DataSink& sink) {
            // The offset is the number of bytes sent so far, so reaching the size means the reply
            // is complete. A stop also ends the stream here, with whatever has been sent.
            if (offset >= wire.size() || stopping) {
                sink.done();
                return true;
            }
            // The first byte goes out without a wait. A reply of 101 bytes at 200 ms thus takes
            // about 20 s.
            if (offset > 0)
                pause(std::chrono::milliseconds(interval));
            return sink.write(wire.data() + offset, 1);
        });
    } else {
        // A misspelt kind in a control file shows up as an error instead of passing for a normal
        // translation.
        res.status = 400;
        res.set_content("unknown reply kind " + kind.toStdString(), "text/plain");
    }
}

// The documented error bodies of the two services, by status.
std::string serviceError(const char* endpoint, int status)
{
    const bool deepl = std::string(endpoint) == "deepl";
    // Statuses not listed, 500 among them, get the internal error text. DeepL's text goes under
    // "message", the other service's under "error".
    const char* words = status == 400 ? (deepl ? "Value for 'target_lang' not supported." : "Invalid request: missing q parameter")
                      : status == 403 ? (deepl ? "Authorization failure, check auth_key" : "Invalid API key")
                      : status == 429 ? (deepl ? "Too many requests" : "Slowdown: 20 per 1 minute")
                      : status == 456 ? "Quota exceeded"
                                      : (deepl ? "Internal error" : "Cannot translate text: internal error");
    return QJsonDocument(QJsonObject{{deepl ? "message" : "error", QString::fromLatin1(words)}}).toJson(QJsonDocument::Compact).toStdString();
}

// LibreTranslate's /translate and /languages, DeepL's /v2/translate.
void handleService(const Options& options, Recorder& recorder, const char* endpoint, const httplib::Request& req, const std::string& rawBody, httplib::Response& res)
{
    QJsonObject headers;
    for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        headers.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    // A body that is not a JSON object gives an empty one; the request is still logged, with an
    // empty q.
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(rawBody)).object();
    const bool deepl = std::string(endpoint) == "deepl";
    // DeepL takes a list of texts, of which only the first is logged and translated here. An empty
    // list gives an empty text.
    const QString q = deepl ? json.value("text").toArray().at(0).toString() : json.value("q").toString();
    recorder.write(QJsonObject{
        {"t", wallSeconds()},
        {"endpoint", QString::fromLatin1(endpoint)},
        {"method", QString::fromStdString(req.method)},
        {"path", QString::fromStdString(req.path)},
        {"headers", headers},
        {"body", QString::fromStdString(rawBody)},
        {"json", json},
        {"q", q},
    });
    const QJsonObject c = control(options.controlFile, endpoint);
    const char* type = "application/json";
    // The only reply kind treated specially here; with any other value the normal answer follows.
    // A "body" in the control replaces the service's own error text.
    if (c.value("reply").toString() == u"status") {
        const int status = c.value("status").toInt(500);
        res.status = status;
        res.set_content(c.contains("body") ? c.value("body").toString().toStdString() : serviceError(endpoint, status), type);
        return;
    }
    // A key the server expects: any other is refused as the service refuses it.
    if (c.contains("key")) {
        // DeepL's key comes in the Authorization header, LibreTranslate's in the JSON body. The
        // control is looked up per endpoint, so a key set for "libre" does not guard /languages,
        // which has its own entry.
        const bool right = deepl ? headers.value("Authorization").toString() == QStringLiteral("DeepL-Auth-Key ") + c.value("key").toString()
                                 : json.value("api_key").toString() == c.value("key").toString();
        if (!right) {
            res.status = 403;
            res.set_content(serviceError(endpoint, 403), type);
            return;
        }
    }
    if (std::string(endpoint) == "libreLanguages") {
        QJsonArray languages;
        // Each language lists all codes as targets, itself included, and its code serves as its
        // name.
        const QJsonArray codes = c.contains("codes") ? c.value("codes").toArray() : QJsonArray{"en", "ru", "de", "es", "zh", "zt"};
        for (const QJsonValue& code : codes)
            languages.append(QJsonObject{{"code", code}, {"name", code}, {"targets", codes}});
        res.set_content(QJsonDocument(languages).toJson(QJsonDocument::Compact).toStdString(), type);
        return;
    }
    const QString source = c.contains("source") ? c.value("source").toString() : detectSource(q);
    if (deepl) {
        const QString target = json.value("target_lang").toString();
        // DeepL writes language codes in capitals, so a guessed "en" is sent as "EN".
        const QJsonObject t{{"detected_source_language", source.toUpper()}, {"text", QStringLiteral("[%1] ").arg(target) + q}};
        res.set_content(QJsonDocument(QJsonObject{{"translations", QJsonArray{t}}}).toJson(QJsonDocument::Compact).toStdString(), type);
    } else {
        const QString target = json.value("target").toString();
        QJsonObject reply{{"translatedText", QStringLiteral("[%1] ").arg(target) + q}};
        // The detected language is part of the answer only when the client asked for detection;
        // with a fixed source the field is absent.
        if (json.value("source").toString() == u"auto")
            reply.insert("detectedLanguage", QJsonObject{{"confidence", 90.0}, {"language", source}});
        res.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), type);
    }
}

bool writeAtomically(const std::string& path, const std::string& content)
{
    // The temporary file lies beside the final one because a rename is atomic only within one file
    // system. The process id keeps two running servers from using the same name.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current option and moves i onto it, so that the loop does
        // not read the value as an option. An option without its value ends the program with
        // status 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port")
            options.port = std::stoi(value());
        else if (arg == "--ready-file")
            options.readyFile = value();
        else if (arg == "--plain-ready-file")
            options.plainReadyFile = value();
        else if (arg == "--log")
            options.logFile = value();
        else if (arg == "--control")
            options.controlFile = value();
        else if (arg == "--certs")
            options.certs = value();
        else if (arg == "--make-certs")
            options.makeCerts = value();
        else if (arg == "--fixtures")
            options.fixtures = value();
        else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

    // Made anew at each start, even when no folder is given, since the TLS server needs them in
    // memory. Clients that check the certificate need the ca.pem of this very run.
    Certificates certs;
    if (const std::string error = certs.make(); !error.empty()) {
        std::fprintf(stderr, "quillbay-endpoints: %s\n", error.c_str());
        return 1;
    }
    // With both options given, --make-certs decides the folder, and the program ends after writing
    // it.
    const std::string certDir = !options.makeCerts.empty() ? options.makeCerts : options.certs;
    if (!certDir.empty()) {
        std::error_code ec;
        // The error code keeps this call from throwing. It is not looked at, as write() needs the
        // folder and reports the failure.
        std::filesystem::create_directories(certDir, ec);
        if (const std::string error = certs.write(certDir); !error.empty()) {
            std::fprintf(stderr, "quillbay-endpoints: %s\n", error.c_str());
            return 1;
        }
    }
    if (!options.makeCerts.empty())
        return 0;

    httplib::SSLServer server(certs.server, certs.serverKey);
    if (!server.is_valid()) {
        std::fprintf(stderr, "quillbay-endpoints: the TLS server cannot start\n");
        return 1;
    }
    // Shared by reference with the handlers of both servers, so it must live until their threads
    // are joined at the end.
    Recorder recorder(options.logFile);
    // The same answers over TLS and, for a LibreTranslate server on the user's own machine, plain HTTP.
    const auto serve = [&options, &recorder](httplib::Server& s) {
        // Without it every keep-alive request waits for the client's delayed ACK (~40 ms).
        s.set_tcp_nodelay(true);
        // Connections are kept as a real service keeps them, not closed after httplib's five requests.
        s.set_keep_alive_max_count(100000);
        for (const auto& [path, endpoint] : {std::pair{"/translate_a/single", "gtx"}, std::pair{"/translate_a/t", "dict"}}) {
            // A structured binding cannot be captured by a lambda before C++20, so the pointer is
            // copied. It points to a string literal and stays valid for as long as the handlers
            // do.
            const char* name = endpoint;
            // The body is read here, not by httplib: it refuses form bodies over 8 KiB with 413,
            // and a 4800-character Cyrillic text takes about 29 KiB encoded.
            s.Post(path, [&options, &recorder, name](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                std::string body;
                read([&body](const char* data, size_t length) {
                    body.append(data, length);
                    return true;
                });
                handle(options, recorder, name, req, body, res);
            });
            // A GET has no body, so its text and fields come from the query alone.
            s.Get(path, [&options, &recorder, name](const httplib::Request& req, httplib::Response& res) { handle(options, recorder, name, req, {}, res); });
        }

        for (const auto& [path, endpoint] : {std::pair{"/translate", "libre"}, std::pair{"/v2/translate", "deepl"}}) {
            const char* name = endpoint;
            s.Post(path, [&options, &recorder, name](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                std::string body;
                read([&body](const char* data, size_t length) {
                    body.append(data, length);
                    return true;
                });
                handleService(options, recorder, name, req, body, res);
            });
        }
        s.Get("/languages", [&options, &recorder](const httplib::Request& req, httplib::Response& res) { handleService(options, recorder, "libreLanguages", req, {}, res); });
    };
    serve(server);
    // Given its routes in any case, but bound and started only when --plain-ready-file asks for
    // it.
    httplib::Server plain;
    serve(plain);

    // A fixed port that cannot be bound becomes -1, so that one check covers both ways of binding.
    const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "quillbay-endpoints: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }

    // Installed before the listeners start, so that a signal during startup also leads through the
    // orderly stop below.
    std::signal(SIGTERM, [](int) { stopping = true; });
    std::signal(SIGINT, [](int) { stopping = true; });
    // Writing to a connection the client has closed would otherwise end the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    // 0 stands for no plain listener, and the steps below test for it.
    const int plainPort = options.plainReadyFile.empty() ? 0 : plain.bind_to_any_port("127.0.0.1");
    if (!options.plainReadyFile.empty() && plainPort <= 0) {
        std::fprintf(stderr, "quillbay-endpoints: cannot listen for plain HTTP on 127.0.0.1\n");
        return 1;
    }
    // The thread is started in either case and returns at once when there is no plain port, so
    // that the join at the end needs no condition.
    std::thread plainListener([&plain, plainPort] {
        if (plainPort > 0)
            plain.listen_after_bind();
    });
    std::thread listener([&server] { server.listen_after_bind(); });
    // A program of its own without an event loop, and httplib 0.11 tells no one when it listens.
    while (!server.is_running() && !stopping)
        std::this_thread::sleep_for(1ms);
    // The plain port first: a reader of the ready file finds both.
    while (plainPort > 0 && !plain.is_running() && !stopping)
        std::this_thread::sleep_for(1ms);
    if (plainPort > 0 && !writeAtomically(options.plainReadyFile, std::to_string(plainPort) + "\n")) {
        std::fprintf(stderr, "quillbay-endpoints: cannot write %s\n", options.plainReadyFile.c_str());
        // Sets the flag instead of returning: both listener threads are running, and destroying a
        // std::thread that has not been joined ends the program abruptly.
        stopping = true;
    }
    if (!options.readyFile.empty() && !writeAtomically(options.readyFile, std::to_string(port) + "\n")) {
        std::fprintf(stderr, "quillbay-endpoints: cannot write %s\n", options.readyFile.c_str());
        stopping = true;
    }
    // The port actually bound, which with --port 0 is known only now.
    std::printf("quillbay-endpoints listening on https://127.0.0.1:%d\n", port);
    // Output to a pipe or file is buffered, and the line would otherwise wait there while the
    // program runs on.
    std::fflush(stdout);

    while (!stopping) // set by the signal handlers, which may do nothing more
        std::this_thread::sleep_for(20ms);
    // stop() makes each listener return, and the joins then wait for them. The flag is already
    // set, so a handler in a long pause wakes within about 20 ms instead of holding up the exit.
    server.stop();
    plain.stop();
    listener.join();
    plainListener.join();
    return 0;
}
