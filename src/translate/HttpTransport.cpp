/*
 * Runs HTTP requests through curl's multi interface on the Qt event loop. send() starts a Transfer
 * and suspends; curl tells onSocket() and onTimer() what to wait for, and the notifiers and the
 * timer call act(), which lets curl work and hands completed transfers to finish(). That decides
 * how the transfer ended and queues the coroutine's resumption, after which release() gives back
 * the response and destroys the transfer. The state has no lock, so its calls belong on the thread
 * whose event loop serves it.
 */
#include "translate/HttpTransport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <coroutine>
#include <map>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// One request from start() to release(). Curl holds raw pointers to this object, its error buffer
// and its request body, so it lives on the heap at a fixed address until its handle is gone.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpTransport::Request request;
    HttpTransport::Response response;
    std::optional<HttpTransport::Response::End> stopped; // why we ended it ourselves
    qint64 headerBytes = 0;
    // Starts at -1 so that even a first report of 0 bytes counts as a change in onProgress().
    curl_off_t progress = -1;
    QTimer* idle = nullptr;
    std::coroutine_handle<> waiter;
    bool finished = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The handle goes before the header list, which curl uses without copying. By now finish() or
    // ~Impl() has taken the handle out of the multi.
    ~Transfer()
    {
        delete idle;
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

struct Watch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

// The value of a "Content-Length:" header line, or -1.
qint64 contentLength(const char* line, size_t size)
{
    // A view on curl's buffer, which has no terminating zero; it must not outlive the call.
    // "Content-Length: 512" gives 512, while a status line without a colon or a value that is no
    // number gives -1, which passes the limit check in onHeader().
    const QByteArray header = QByteArray::fromRawData(line, qsizetype(size));
    const qsizetype colon = header.indexOf(':');
    if (colon < 0 || header.left(colon).trimmed().toLower() != "content-length")
        return -1;
    bool ok = false;
    const qint64 value = header.mid(colon + 1).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

// The folder of the system's roots by their hashed names, or "" where there is none.
const QByteArray& systemRoots()
{
    // Looked up once per process: the folder curl was built with comes first, then the usual path.
    static const QByteArray folder = [] {
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        for (const char* candidate : {v->capath, "/etc/ssl/certs"}) {
            if (candidate && QFileInfo(QFile::decodeName(candidate)).isDir())
                return QByteArray(candidate);
        }
        return QByteArray();
    }();
    return folder;
}

} // namespace

struct HttpTransport::Impl {
    CURLM* multi = nullptr;
    // Declared before the timer and the maps, so it is destroyed after them. Resumptions still
    // queued on it are dropped with it.
    QObject context; // the notifiers, the timers and the queued resumptions live with it
    QTimer curlTimer;
    QHash<curl_socket_t, Watch> watches;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;

    Impl()
    {
        curlTimer.setSingleShot(true);
        QObject::connect(&curlTimer, &QTimer::timeout, &context, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        makeMulti();
    }

    // Handles leave the multi first, then they are cleaned up, and the multi goes last: the order
    // curl asks for.
    ~Impl()
    {
        for (auto& [easy, transfer] : transfers)
            curl_multi_remove_handle(multi, easy);
        transfers.clear();
        destroyMulti();
    }

    void makeMulti()
    {
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 8L);
    }

    void destroyMulti()
    {
        curl_multi_cleanup(multi); // may still call onSocket to let go of its sockets
        multi = nullptr;
        // Whatever curl did not let go of through onSocket() is released here.
        for (Watch& w : watches)
            forget(w);
        watches.clear();
        curlTimer.stop();
    }

    static void forget(Watch& w)
    {
        // Deleted later: the notifier may be the one whose signal is being handled.
        for (QSocketNotifier* n : {w.read, w.write}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
        w = {};
    }

    // Curl's call to say which events it wants on a socket. Notifiers are made on first need and
    // afterwards only switched on or off, until curl reports the socket removed.
    static int onSocket(CURL*, curl_socket_t s, int what, void* self, void*)
    {
        auto* d = static_cast<Impl*>(self);
        if (what == CURL_POLL_REMOVE) {
            if (auto it = d->watches.find(s); it != d->watches.end()) {
                forget(*it);
                d->watches.erase(it);
            }
            return 0;
        }
        Watch& w = d->watches[s];
        const auto watch = [&](QSocketNotifier*& n, QSocketNotifier::Type type, int event, bool on) {
            if (!n && !on)
                return;
            if (!n) {
                n = new QSocketNotifier(qintptr(s), type, &d->context);
                QObject::connect(n, &QSocketNotifier::activated, &d->context, [d, s, event] { d->act(s, event); });
            }
            // Going from INOUT to IN has to silence the write notifier: an idle socket is nearly
            // always writable, and the event loop would spin on it.
            n->setEnabled(on);
        };
        watch(w.read, QSocketNotifier::Read, CURL_CSELECT_IN, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        watch(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    static int onTimer(CURLM*, long ms, void* self)
    {
        auto* d = static_cast<Impl*>(self);
        // Never acted on inside the callback: curl forbids calling back into it from there.
        if (ms < 0)
            d->curlTimer.stop();
        else
            d->curlTimer.start(int(ms));
        return 0;
    }

    // Lets curl handle one socket event, or its timeouts, and then collects the transfers that
    // completed. One call can complete several, hence the loop. The message's fields are passed by
    // value because finish() removes the handle, and the message does not survive that.
    void act(curl_socket_t s, int event)
    {
        if (!multi)
            return;
        int running = 0;
        curl_multi_socket_action(multi, s, event, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE)
                finish(msg->easy_handle, msg->data.result);
        }
    }

    // Ends a transfer from our side, as the idle timer does. The reason is stored first, since
    // finish() prefers it to the curl code.
    void stop(Transfer* t, Response::End why)
    {
        if (t->finished)
            return;
        t->stopped = why;
        finish(t->easy, CURLE_ABORTED_BY_CALLBACK);
    }

    // The single way a started transfer ends; the finished flag makes a second call do nothing. It
    // is reached from act() or the idle timer, not from a curl callback, so the handle may be
    // removed here. The Transfer itself stays in the map until release().
    void finish(CURL* easy, CURLcode code)
    {
        auto it = transfers.find(easy);
        if (it == transfers.end())
            return;
        Transfer* t = it->second.get();
        if (t->finished)
            return;
        t->finished = true;
        t->idle->stop();
        Response& r = t->response;
        r.curlCode = int(code);
        long status = 0;
        // The status stays unset when no response arrived, and then the HTTP version is not asked
        // for either.
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
            r.httpStatus = int(status);
        long version = 0;
        if (r.httpStatus && curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
            r.httpVersion = version == CURL_HTTP_VERSION_2_0 ? u"2"_s
                          : version == CURL_HTTP_VERSION_3   ? u"3"_s
                          : version == CURL_HTTP_VERSION_1_0 ? u"1.0"_s
                                                             : u"1.1"_s;
        }
        long os = 0;
        if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os) == CURLE_OK)
            r.osErrno = int(os);
        // Our own reason comes first: when onHeader() or onBody() returns 0, curl reports only a
        // write error, which would otherwise end up as failed.
        if (t->stopped)
            r.end = *t->stopped;
        else if (code == CURLE_OK)
            r.end = Response::End::done;
        else if (code == CURLE_OPERATION_TIMEDOUT)
            r.end = Response::End::deadline;
        else if (code == CURLE_FILESIZE_EXCEEDED)
            r.end = Response::End::bodyLarge;
        else if (code == CURLE_OUT_OF_MEMORY && r.httpStatus)
            r.end = Response::End::headersLarge; // one header line longer than curl keeps
        else
            r.end = Response::End::failed;
        // With an HTTP proxy, a failure without a 200 to CONNECT is put down to the proxy: an
        // answer of 407 is, a connection lost after the tunnel opened is not. For other kinds of
        // proxy the curl code alone decides.
        if (r.end == Response::End::failed && !t->request.proxy.isEmpty()) {
            long tunnel = 0; // the HTTP proxy's answer to CONNECT
            curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
            const bool httpProxy = t->request.proxy.startsWith("http");
            r.proxyFailed = code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY
                         || (httpProxy && tunnel != 200);
        }
        if (r.end == Response::End::failed)
            r.error = QString::fromUtf8(t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code)).trimmed();
        // A partial body is dropped, so a caller cannot take a cut-off reply for a whole one.
        if (r.end != Response::End::done)
            r.body.clear();
        curl_multi_remove_handle(multi, easy);
        if (t->waiter) {
            // Resumed from the event loop, not from within curl's processing.
            QMetaObject::invokeMethod(&context, [h = t->waiter] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    // Returning less than the size given makes curl abort the transfer. The byte count runs over
    // all header lines of the transfer, redirects included. A Content-Length above the limit ends
    // it before any of that body is read.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        t->headerBytes += qint64(n);
        if (t->headerBytes > t->request.maxHeaderBytes) {
            t->stopped = Response::End::headersLarge;
            return 0;
        }
        if (const qint64 length = contentLength(data, n); length > t->request.maxBodyBytes) {
            t->stopped = Response::End::bodyLarge;
            return 0;
        }
        return n;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        // Catches what onHeader() cannot, such as a chunked reply without a length. With a limit
        // of 1000 and 900 bytes held, 100 more still fit and 101 stop the transfer.
        if (t->response.body.size() + qint64(n) > t->request.maxBodyBytes) {
            t->stopped = Response::End::bodyLarge;
            return 0;
        }
        t->response.body.append(data, qsizetype(n));
        return n;
    }

    // Curl also calls this when nothing has moved, so only a changed total restarts the timer.
    // Comparing with != also accepts a total that starts over at a lower value.
    static int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
    {
        auto* t = static_cast<Transfer*>(user);
        // Any byte either way starts the idle time again.
        if (down + up != t->progress) {
            t->progress = down + up;
            t->idle->start(t->request.idle);
        }
        return 0;
    }

    // Sets up a handle and gives it to the multi; the network work follows from the event loop.
    // The request is moved into the Transfer before curl sees any pointer into it.
    Transfer* start(Request request)
    {
        auto owned = std::make_unique<Transfer>();
        Transfer* t = owned.get();
        t->request = std::move(request);
        const Request& q = t->request;
        t->easy = curl_easy_init();
        CURL* e = t->easy;
        t->idle = new QTimer;
        t->idle->setSingleShot(true);
        // The raw pointer holds because ~Transfer() deletes the timer, and the connection with it.
        QObject::connect(t->idle, &QTimer::timeout, &context, [this, t] { stop(t, Response::End::idle); });

        // A local will do here: curl copies string options, the POST body being the exception.
        const QByteArray url = q.url.toEncoded();
        curl_easy_setopt(e, CURLOPT_URL, url.constData());
        // Plain http is allowed only when the caller's own URL uses it. A redirect may lead to
        // https alone, even from an http address.
        const char* protocols = q.url.scheme() == u"http"_s ? "http,https" : "https";
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(e, CURLOPT_PRIVATE, t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        // Waits to learn whether a connection being opened can be multiplexed, instead of opening
        // another beside it.
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // The system's roots from their hashed folder, looked up as a chain needs one: loading
        // the whole bundle took tens of milliseconds for every new connection.
        if (const QByteArray& roots = systemRoots(); !roots.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_CAPATH, roots.constData());
            const QByteArray file = QFile::encodeName(q.caFile);
            curl_easy_setopt(e, CURLOPT_CAINFO, q.caFile.isEmpty() ? nullptr : file.constData());
        } // else curl's own bundle alone: the file is not trusted, never the checks turned off
        // The file is read for every new connection: a changed file counts at once.
        curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        // Always set: an unset proxy would let curl pick one from the environment on its own.
        curl_easy_setopt(e, CURLOPT_PROXY, q.proxy.constData());
        curl_easy_setopt(e, CURLOPT_NOPROXY, ""); // decided by the caller, not by curl's reading of no_proxy
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(q.overall.count()));
        // Connecting may use up the whole overall time, so curl's default connect limit does not
        // cut in earlier.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(q.overall.count()));
        // Curl's own check of the announced size; it ends in CURLE_FILESIZE_EXCEEDED, which
        // finish() also reports as bodyLarge.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(q.maxBodyBytes));
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
        // Progress calls are off by default. Without them nothing would restart the idle timer,
        // and it would end a transfer whose bytes are still flowing.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
        // No "Expect: 100-continue": the body would wait for the server's go-ahead.
        t->headers = curl_slist_append(t->headers, "Expect:");
        for (const QByteArray& h : q.headers)
            t->headers = curl_slist_append(t->headers, h.constData());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        if (q.post) {
            // The size is given explicitly, so a body may contain zero bytes. Curl keeps only the
            // pointer to it, and t->request holds the data until release().
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(q.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, q.body.constData());
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }

        // Registered before curl gets the handle, because finish() finds a transfer through this
        // map.
        transfers.emplace(e, std::move(owned));
        t->idle->start(q.idle);
        // Curl will never report on a handle it refused. Marking the transfer finished makes
        // send() go on without suspending and return the error text.
        if (const CURLMcode added = curl_multi_add_handle(multi, e); added != CURLM_OK) {
            t->response.error = QString::fromUtf8(curl_multi_strerror(added));
            t->finished = true;
            t->idle->stop();
        }
        return t;
    }

    // The response is moved out first, as erasing the entry destroys the Transfer and leaves t
    // dangling.
    Response release(Transfer* t)
    {
        Response r = std::move(t->response);
        transfers.erase(t->easy);
        return r;
    }
};

namespace {

// Suspends send() until finish() queues the stored handle. Nothing can complete between the check
// and the suspension, because completion needs a turn of the same event loop.
struct Finished {
    Transfer* transfer;
    bool await_ready() const noexcept { return transfer->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { transfer->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace

void HttpTransport::initialize()
{
    // Transports may be created on several threads; the others wait here until curl's global setup
    // is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpTransport::HttpTransport()
{
    // Has to come before the Impl, whose constructor already creates a multi handle.
    initialize();
    d_ = std::make_unique<Impl>();
}

HttpTransport::~HttpTransport() = default;

// The transport must outlive the task: release() goes through its Impl after the wait, and a
// resumption queued on a destroyed Impl does not run.
QCoro::Task<HttpTransport::Response> HttpTransport::send(Request request)
{
    Impl* d = d_.get();
    Transfer* t = d->start(std::move(request));
    co_await Finished{t};
    co_return d->release(t);
}

void HttpTransport::dropConnections()
{
    // Replacing the multi would pull it from under its handles, so this does nothing while a
    // transfer remains, even a finished one not yet released. Otherwise the cached connections go
    // with the old multi, and the next request connects anew.
    if (!d_->transfers.empty())
        return;
    d_->destroyMulti();
    d_->makeMulti();
}
