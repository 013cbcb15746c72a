/*
 * Reads, owns and serves X11 selections over an XCB connection of its own, driven by one
 * background thread. The public methods post jobs to a queue and wake that thread through an
 * eventfd; the thread runs the jobs, dispatches X events and sleeps in poll() until there is more
 * to do. A job that waits for a particular event keeps dispatching the others, so other clients
 * are still answered while a read is under way. The selection state belongs to that thread and has
 * no lock; the mutex covers the job queue alone.
 */
#include "platform/linux/X11Clipboard.h"

#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QPromise>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

using X11Connection::Event;
using X11Connection::Reply;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

QUILLBAY_LOGGING_CATEGORY(lcClipboard, "quillbay.x11.clipboard")

namespace {

// A live owner answers a target within milliseconds, and sends each chunk of a multi-megabyte
// one as fast; this is the longest one step (the answer, or the next chunk) may take before the
// target counts as unreadable. It bounds how long a stalled owner delays a request.
constexpr auto stepDeadline = 1000ms;
// Above these the content is not kept in memory; the snapshot then fails as a whole.
constexpr qsizetype targetCap = 64 * 1024 * 1024;
// takeSnapshot() passes the smaller of the two caps to each read: after 200 MiB kept, the next
// target may have min(64, 256 - 200) = 56 MiB.
constexpr qsizetype totalCap = 256 * 1024 * 1024;
// Values above one chunk go out incrementally (INCR), far below any server's request limit.
constexpr qsizetype incrChunk = 256 * 1024;
// A reader that stops taking chunks is dropped.
constexpr auto transferIdle = 5s;
// A manager that has not confirmed the hand-over by then is taken to have failed.
constexpr auto handOverDeadlineAfter = 5s;

// Targets that describe the selection rather than hold data, and Qt's own image conversion.
bool isMeta(const QByteArray& name)
{
    // Asking for DELETE or an INSERT_ target makes an owner act instead of just answering, so a
    // snapshot that requested them could change the content it means to copy.
    static const QList<QByteArray> names{"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR",
                                         "application/x-qt-image"};
    return names.contains(name) || name.startsWith("INSERT_") || name.startsWith("_QT_");
}

// The targets convert() derives from served.text on request. In the TARGETS answer they come
// before the data targets, in this order.
const QList<QByteArray>& textTargets()
{
    static const QList<QByteArray> names{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};
    return names;
}

// The top bit marks an event sent by a client with SendEvent, as a SelectionNotify is. Without the
// mask 31 would arrive as 159 and match nothing.
int eventType(const xcb_generic_event_t* e)
{
    return e->response_type & ~0x80;
}

// The process of the X client that made `window`, as the server knows it (X-Resource 1.2,
// QueryClientIds with the pid mask); 0 when it cannot tell (a remote client, no extension).
// Sent by hand: the request is all this program needs of the extension.
quint32 clientPid(xcb_connection_t* c, xcb_window_t window)
{
    // Static because xcb keeps the id it assigns to an extension in this object and finds its
    // cached data through it.
    static xcb_extension_t resource{"X-Resource", 0};
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &resource);
    if (!ext || !ext->present)
        return 0;
    constexpr uint8_t queryClientIds = 4;
    constexpr uint32_t pidMask = 2;
    // The major opcode and the length stay 0 here, since xcb_send_request fills them in. The body
    // holds one spec: a resource id of the client in question and the mask of the ids wanted.
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t specs, client, mask;
    } request{0, queryClientIds, 0, 1, window, pidMask};
    // xcb_send_request may use the two entries before the vector it is given, so the request sits
    // at index 2 with two spare ones in front.
    iovec parts[3];
    parts[2] = {&request, sizeof request};
    xcb_protocol_request_t protocol{1, &resource, queryClientIds, 0};
    // Checked, so that an error comes back through the wait below, where it is freed, and does not
    // turn up as an event in dispatch().
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    xcb_generic_error_t* error = nullptr;
    auto* reply = static_cast<uint8_t*>(xcb_wait_for_reply(c, sequence, &error));
    std::free(error);
    if (!reply)
        return 0;
    // A 32-byte header (the count of ids at byte 8), then per id: client, mask, value length in
    // bytes, the value.
    const auto word = [](const uint8_t* at) {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    };
    const uint8_t* at = reply + 32;
    // Bytes 4 to 7 give the length after the header in 4-byte words. One pid makes 4 words, so 16
    // bytes: 12 for the id's header and 4 for the value.
    const uint8_t* end = at + qsizetype(word(reply + 4)) * 4;
    quint32 pid = 0;
    // The count comes from the reply, so the walk also stops at its end; an entry whose header
    // does not fit is not read.
    for (uint32_t i = 0, n = word(reply + 8); i < n && at + 12 <= end; ++i) {
        const uint32_t mask = word(at + 4), bytes = word(at + 8);
        at += 12;
        if ((mask & pidMask) && bytes >= 4 && at + 4 <= end)
            pid = word(at);
        at += bytes;
    }
    std::free(reply);
    return pid;
}

}

// Holds the connection, the thread and the state of reads, offers and transfers. The constructor,
// the destructor, usable(), post() and call() belong to the caller's side; the other methods
// assume the clipboard thread, apart from atom(), which the constructor also uses before that
// thread exists.
class X11Clipboard::Engine {
public:
    explicit Engine(unsigned qtBase);
    ~Engine();

    // The pointer is set in the constructor alone, before the thread starts, so any thread may
    // test it. It stays true when the server goes away later; jobs then fail on the broken
    // connection.
    bool usable() const { return c != nullptr; }
    void post(std::function<void()> job);

    // Runs a job on the clipboard thread and blocks for its result. A timeout gives up the wait
    // but not the job, which still runs and still has its effects. Calling this from the clipboard
    // thread would make it wait for itself until the timeout.
    template <typename R>
    R call(std::function<R()> job, R fallback, std::chrono::milliseconds timeout)
    {
        if (!c)
            return fallback;
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        // It also keeps the promise alive for a job that ends after the caller has stopped
        // waiting.
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> future = promise->get_future();
        post([promise, job = std::move(job)] { promise->set_value(job()); });
        if (future.wait_for(timeout) != std::future_status::ready)
            return fallback;
        return future.get();
    }

    // Everything below runs on the clipboard thread.
    struct Read {
        QByteArray bytes;
        // Type and format are those the owner put on the property; takeSnapshot() records them in
        // `kinds`.
        xcb_atom_t type = XCB_ATOM_NONE;
        uint8_t format = 8;
    };
    // Callers treat these differently: after `refused` the next target is worth a try, while the
    // other two end the operation. A connection that breaks during a wait also shows up as
    // `timeout`.
    enum class Failure { refused, timeout, tooLarge };
    std::variant<Read, Failure> read(xcb_atom_t selection, xcb_atom_t target, xcb_timestamp_t time, qsizetype cap,
                                     std::chrono::milliseconds step = stepDeadline);
    std::optional<Snapshot> takeSnapshot(xcb_atom_t selection);
    std::optional<QString> readText(xcb_atom_t selection, std::chrono::milliseconds step = stepDeadline);
    MarkedText readMarkedText(xcb_atom_t selection);
    bool ownerAnswers(xcb_atom_t selection);
    std::optional<QString> frontClientText(xcb_atom_t selection, std::chrono::milliseconds step);
    // The process behind a window; 0 when nothing says.
    quint32 processOf(xcb_window_t window);
    xcb_atom_t atomOf(Selection s) const { return s == Selection::primary ? primary : clipboard; }

    // What is offered on CLIPBOARD. `text` is kept apart from `data` so that it can be encoded per
    // target on request, and it wins where both name the same text target. `since` is the server
    // time of the take, against which requests are checked.
    struct Served {
        bool active = false;
        Content data;
        std::optional<QString> text;
        std::function<void()> fetched;
        xcb_timestamp_t since = XCB_CURRENT_TIME;
    };
    bool take(Served next);
    bool isOwner();
    void startHandOver(std::shared_ptr<std::promise<bool>> done);

    // Counted on the clipboard thread and read from outside it, hence atomic. It covers CLIPBOARD,
    // not PRIMARY.
    std::atomic<quint64> foreign{0};
    // The bits of a resource id that a client chooses itself; the remaining bits tell which client
    // it is.
    unsigned idMask = 0;
    // An id from Qt's own X connection, used to recognise selections owned through Qt as this
    // program's.
    unsigned qtBase = 0;

private:
    void run();
    void dispatch(const xcb_generic_event_t* e);
    Event waitFor(const std::function<bool(const xcb_generic_event_t*)>& match, SteadyClock::time_point deadline);
    xcb_timestamp_t timestamp();
    xcb_atom_t atom(const QByteArray& name);
    QByteArray name(xcb_atom_t atom);
    xcb_window_t selectionOwner(xcb_atom_t selection);
    // Compares ids without the bits a client chooses. With a mask of 0x1fffff, 0x0460000a and
    // 0x04600001 both become 0x04600000 and so match. No window belongs to no client, so the
    // answer for `a` is then false.
    bool sameClient(xcb_window_t a, unsigned b) const { return a != XCB_WINDOW_NONE && (a & ~idMask) == (b & ~idMask); }

    void serve(const xcb_selection_request_event_t& request);
    bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
    bool serveMultiple(xcb_window_t requestor, xcb_atom_t property);
    void put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, uint8_t format, const QByteArray& bytes);
    void advance(xcb_window_t window, xcb_atom_t property);
    void expire();
    Content servedContent() const;
    void finishHandOver(bool ok);

    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    // Owns CLIPBOARD and serves it; a second window receives what this program reads.
    xcb_window_t ownerWindow = XCB_WINDOW_NONE;
    xcb_window_t readerWindow = XCB_WINDOW_NONE;
    // Stays -1 without the XFixes extension; `foreign` then stays at 0.
    int xfixesNotify = -1;
    // Only CLIPBOARD is ever owned here; both are read.
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t primary = XCB_ATOM_NONE;

    // Two directions of one cache, filled together. Entries can stay for good, because an atom
    // keeps its name for as long as the connection lives.
    QHash<QByteArray, xcb_atom_t> atoms;
    QHash<xcb_atom_t, QByteArray> names;
    struct Kind {
        xcb_atom_t type;
        uint8_t format;
    };
    // The property type and format each target came with from its owner, to serve it back alike.
    QHash<QByteArray, Kind> kinds;

    Served served;
    // One incremental send in progress, identified by window and property. It has its own `bytes`,
    // so it can finish after the offer it came from has been replaced.
    struct Transfer {
        xcb_window_t window;
        xcb_atom_t property;
        xcb_atom_t type;
        uint8_t format;
        QByteArray bytes;
        qsizetype offset;
        // When the last chunk was written, or the transfer set up; the idle limit counts from
        // here.
        SteadyClock::time_point last;
    };
    std::vector<Transfer> transfers;
    // Not being empty is what marks a hand-over as running. A null entry stands for a caller that
    // does not wait for the result, so it has to be pushed as well.
    std::vector<std::shared_ptr<std::promise<bool>>> handOverWaiters;
    // Hand-overs asked for while one with older content runs; finishHandOver() starts them.
    std::vector<std::shared_ptr<std::promise<bool>>> laterWaiters;
    SteadyClock::time_point handOverDeadline;
    // The `since` of the content being handed over, which tells whether a later request is about
    // the same content.
    xcb_timestamp_t handOverOf = XCB_CURRENT_TIME;

    std::thread thread;
    int wake = -1;
    // Guards `jobs` and nothing else.
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    std::atomic<bool> stopping{false};
};

// Does all its round trips before the thread starts, so the two do not compete for the connection
// or the atom cache. Without a server it leaves `c` null and creates neither thread nor eventfd.
X11Clipboard::Engine::Engine(unsigned qtBase) : qtBase(qtBase)
{
    c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the failure has to be asked for, and
    // the object still has to be released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        c = nullptr;
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    idMask = setup->resource_id_mask;
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    root = screen->root;
    // Both windows need property events: timestamp() waits for one on the owner window, and read()
    // waits for the chunks of an incremental transfer on the reader window.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (xcb_window_t* w : {&ownerWindow, &readerWindow}) {
        *w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, *w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual,
                          XCB_CW_EVENT_MASK, &mask);
    }
    clipboard = atom("CLIPBOARD");
    primary = atom("PRIMARY");
    if (const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id); ext && ext->present) {
        // The server assigns extension event numbers at run time, so the code to compare with is
        // an offset from the extension's first event.
        xfixesNotify = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        // Asked before any other XFixes request, as the extension requires; the answer is not needed.
        const Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        xcb_xfixes_select_selection_input(c, ownerWindow, clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    // The selection request above has no reply to wait for and would otherwise stay in xcb's
    // buffer, leaving changes of owner unreported.
    xcb_flush(c);
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Last, because run() uses the connection, the windows and the eventfd from its first pass on.
    thread = std::thread([this] { run(); });
}

// Waits for the job in progress, then drops the jobs still queued. `stopping` is set before the
// wake-up so that the woken loop sees it.
X11Clipboard::Engine::~Engine()
{
    if (!c)
        return;
    stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    thread.join();
    ::close(wake);
    // The server destroys this client's windows and ends its ownership here, so content that
    // should outlive the program must be handed over before.
    xcb_disconnect(c);
}

// Needs a usable engine: without the thread a job would stay in the queue. The job goes in before
// the wake-up, since a thread woken first could find the queue empty and go back to sleep. Several
// posts may add up to one wake-up, which is enough because run() takes the whole queue.
void X11Clipboard::Engine::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
}

void X11Clipboard::Engine::run()
{
    while (!stopping) {
        // The queue is swapped out so that jobs run without the lock and post() does not block
        // behind a slow read. Order is kept: a hand-over posted after a take sees the new content.
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(jobs);
        }
        for (auto& job : now)
            job();
        // Must run until nothing is left before poll() is reached: xcb may have taken events off
        // the socket while it waited for a reply, and poll() knows nothing of those.
        while (const Event e{xcb_poll_for_event(c)})
            dispatch(e.get());
        expire();
        if (xcb_connection_has_error(c)) {
            // The server is gone: nothing to serve; answer every later call with its failure.
            // Later calls still run, and fail at once on the broken connection.
            finishHandOver(false);
            // Only the wake-up is watched here, and for 100 ms at most, so that the loop does not
            // spin on the broken connection.
            pollfd fd{wake, POLLIN, 0};
            ::poll(&fd, 1, 100);
            uint64_t count;
            [[maybe_unused]] const auto r = ::read(wake, &count, sizeof count);
            continue;
        }
        // Sleeps without limit unless a transfer or a hand-over has a deadline, in which case the
        // nearest one counts.
        int timeout = -1;
        const auto nowTime = SteadyClock::now();
        auto consider = [&](SteadyClock::time_point at) {
            // The cast cuts off fractions, so one is added: with 4.7 ms left, 4 + 1 = 5 ms wakes
            // the loop just after the deadline, when expire() can act on it. A deadline already
            // past gives 0 or 1.
            const auto ms = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(at - nowTime).count() + 1);
            timeout = timeout < 0 ? int(ms) : std::min(timeout, int(ms));
        };
        for (const Transfer& t : transfers)
            consider(t.last + transferIdle);
        if (!handOverWaiters.empty())
            consider(handOverDeadline);
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            // Reading sets the eventfd back to 0; otherwise poll() would return at once on each
            // further pass.
            uint64_t count;
            [[maybe_unused]] const auto r = ::read(wake, &count, sizeof count);
        }
    }
}

// Returns the first event that matches, or null at the deadline or on a broken connection.
// Everything else goes to dispatch(), which may replace `served` or change `transfers`, so callers
// must not hold references or iterators into them across a wait. Queued jobs do not run meanwhile.
Event X11Clipboard::Engine::waitFor(const std::function<bool(const xcb_generic_event_t*)>& match,
                                    SteadyClock::time_point deadline)
{
    for (;;) {
        while (Event e{xcb_poll_for_event(c)}) {
            if (match(e.get()))
                return e;
            dispatch(e.get());
        }
        // Tested after the queue is drained, so an event that has already arrived still counts
        // when the deadline has just passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0 || xcb_connection_has_error(c))
            return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left) + 1);
    }
}

// Creates the atom if the server does not have it yet. A miss costs a round trip; a failure gives
// XCB_ATOM_NONE and is not cached, so the next call asks again.
xcb_atom_t X11Clipboard::Engine::atom(const QByteArray& atomName)
{
    if (const auto it = atoms.constFind(atomName); it != atoms.constEnd())
        return *it;
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(atomName.size()), atomName.constData()), nullptr));
    if (!r)
        return XCB_ATOM_NONE;
    atoms.insert(atomName, r->atom);
    names.insert(r->atom, atomName);
    return r->atom;
}

// The reverse of atom(), sharing its cache. It is empty when the server gives no name, and
// takeSnapshot() skips such targets.
QByteArray X11Clipboard::Engine::name(xcb_atom_t a)
{
    if (const auto it = names.constFind(a); it != names.constEnd())
        return *it;
    Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    if (!r)
        return {};
    // The name in the reply has no terminating zero, so its length has to be passed along.
    const QByteArray n(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
    atoms.insert(n, a);
    names.insert(a, n);
    return n;
}

// XCB_WINDOW_NONE stands both for a selection without an owner and for a request that failed.
xcb_window_t X11Clipboard::Engine::selectionOwner(xcb_atom_t selection)
{
    Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

// Asks the server as well, because `served.active` stays set until the SelectionClear has been
// dispatched.
bool X11Clipboard::Engine::isOwner()
{
    return served.active && selectionOwner(clipboard) == ownerWindow;
}

// A server time stamp from a zero-length property append: the one way to get "now" in server time.
xcb_timestamp_t X11Clipboard::Engine::timestamp()
{
    const xcb_atom_t property = atom("QUILLBAY_TIME");
    xcb_change_property(c, XCB_PROP_MODE_APPEND, ownerWindow, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    const Event e = waitFor(
        [&](const xcb_generic_event_t* ev) {
            if (eventType(ev) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
            return p->window == ownerWindow && p->atom == property;
        },
        SteadyClock::now() + stepDeadline);
    // XCB_CURRENT_TIME is 0. If take() has to store it as `since`, serve() accepts requests of any
    // time.
    if (!e)
        return XCB_CURRENT_TIME;
    return reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time;
}

// Converts one target into a property of the reader window and fetches it, in one piece or in INCR
// chunks. `step` limits the wait for the answer and then for each chunk, so a large transfer may
// take much longer in total. One property is enough because reads do not nest: dispatch() starts
// none.
std::variant<X11Clipboard::Engine::Read, X11Clipboard::Engine::Failure>
X11Clipboard::Engine::read(xcb_atom_t selection, xcb_atom_t target, xcb_timestamp_t time, qsizetype cap,
                           std::chrono::milliseconds step)
{
    const xcb_atom_t property = atom("QUILLBAY_CLIPBOARD");
    // Clears what an earlier read that gave up may have left behind.
    xcb_delete_property(c, readerWindow, property);
    xcb_convert_selection(c, readerWindow, selection, target, property, time);
    xcb_flush(c);
    const Event e = waitFor(
        [&](const xcb_generic_event_t* ev) {
            if (eventType(ev) != XCB_SELECTION_NOTIFY)
                return false;
            // Selection and target are compared too, because the reader window also receives the
            // manager's answer to a hand-over, and that one has to reach dispatch().
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
            return n->requestor == readerWindow && n->selection == selection && n->target == target;
        },
        SteadyClock::now() + step);
    if (!e) {
        qCWarning(lcClipboard).nospace() << "the owner of " << name(selection).constData() << " did not answer a request for "
                                         << name(target).constData() << " within " << step.count() << " ms";
        return Failure::timeout;
    }
    const xcb_atom_t answered = reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property;
    if (answered == XCB_ATOM_NONE)
        return Failure::refused;

    // The length is counted in 4-byte words: a limit of 4096 asks for 1025 words, or 4100 bytes,
    // and `bytes_after` above 0 means there was more. The server deletes the property only when it
    // was read to its end.
    auto fetch = [&](qsizetype limit) {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            c, xcb_get_property(c, 1, readerWindow, answered, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(limit / 4 + 1)), nullptr));
    };
    auto r = fetch(cap);
    if (!r)
        return Failure::refused;
    if (r->bytes_after > 0)
        return Failure::tooLarge;
    if (r->type != atom("INCR"))
        return Read{QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get())),
                    r->type, r->format};

    // Deleting the INCR property (done by the fetch above) asks for the first chunk.
    QByteArray all;
    for (;;) {
        // The new-value event of the INCR property itself normally precedes the SelectionNotify
        // and was passed over in the first wait, so this one announces a chunk.
        const Event p = waitFor(
            [&](const xcb_generic_event_t* ev) {
                if (eventType(ev) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
                return n->window == readerWindow && n->atom == answered && n->state == XCB_PROPERTY_NEW_VALUE;
            },
            SteadyClock::now() + step);
        if (!p) {
            qCWarning(lcClipboard).nospace() << "the owner of " << name(selection).constData() << " stopped sending "
                                             << name(target).constData() << " after " << all.size() << " bytes";
            return Failure::timeout;
        }
        // Each chunk gets what is left of the cap: with 60 of 64 MiB received, at most about 4 MiB
        // more. Fetching it deletes the property, which asks the owner for the next one.
        auto chunk = fetch(cap - all.size());
        if (!chunk)
            return Failure::refused;
        const int length = xcb_get_property_value_length(chunk.get());
        // An empty chunk is the owner's end mark. Type and format are taken from it, as the first
        // property carried INCR as its type.
        if (length == 0)
            return Read{all, chunk->type, chunk->format};
        all.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), length);
        // The size is checked too, because the word rounding in the fetch lets a few bytes past
        // the cap through without any `bytes_after`.
        if (all.size() > cap || chunk->bytes_after > 0)
            return Failure::tooLarge;
    }
}

// The offer as plain target data, with the text written out under its three UTF-8 names, where it
// replaces data of the same name. It adds no STRING or TEXT, though convert() answers those as
// well.
X11Clipboard::Content X11Clipboard::Engine::servedContent() const
{
    Content content = served.data;
    if (served.text) {
        const QByteArray utf8 = served.text->toUtf8();
        for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"})
            content.insert(QString::fromLatin1(t), utf8);
    }
    return content;
}

// Lists the owner's targets, then reads them one by one. Nullopt means the content could not be
// read in full; an empty selection is a valid snapshot without content. The second member is false
// when this program, through this connection or Qt's, owns the selection.
std::optional<X11Clipboard::Snapshot> X11Clipboard::Engine::takeSnapshot(xcb_atom_t selection)
{
    if (xcb_connection_has_error(c))
        return std::nullopt;
    const xcb_window_t owner = selectionOwner(selection);
    if (owner == XCB_WINDOW_NONE)
        return Snapshot{{}, true};
    if (owner == ownerWindow && served.active)
        return Snapshot{servedContent(), false};
    // One server time dates the whole series, so an owner that takes over halfway can tell that
    // the requests were meant for the one before it.
    const xcb_timestamp_t time = timestamp();
    const auto listed = read(selection, atom("TARGETS"), time, 1 << 20);
    if (!std::holds_alternative<Read>(listed))
        return std::nullopt;
    const Read& list = std::get<Read>(listed);
    // Atoms are 32-bit values, so any other format is not a target list. 12 bytes make 3 targets;
    // they are copied out because the byte array promises no alignment.
    if (list.format != 32)
        return std::nullopt;
    std::vector<xcb_atom_t> targets(size_t(list.bytes.size()) / 4);
    std::memcpy(targets.data(), list.bytes.constData(), targets.size() * 4);

    Snapshot snapshot{{}, !sameClient(owner, qtBase)};
    qsizetype total = 0;
    for (const xcb_atom_t target : targets) {
        const QByteArray targetName = name(target);
        // The last test skips a target listed twice, which would otherwise be read again and
        // counted twice in the total.
        if (targetName.isEmpty() || isMeta(targetName) || snapshot.content.contains(QString::fromUtf8(targetName)))
            continue;
        const auto got = read(selection, target, time, std::min(targetCap, totalCap - total));
        if (const auto* failure = std::get_if<Failure>(&got)) {
            // A refusal is an answer: that target has nothing to keep. Silence is not.
            if (*failure == Failure::refused)
                continue;
            if (*failure == Failure::tooLarge)
                qCWarning(lcClipboard) << "not kept:" << targetName.constData() << "is larger than the cap";
            return std::nullopt;
        }
        const Read& data = std::get<Read>(got);
        total += data.bytes.size();
        snapshot.content.insert(QString::fromUtf8(targetName), data.bytes);
        // Content holds bare bytes, so type and format are remembered here by target name. They
        // outlive the snapshot, and convert() uses them when the same content is offered again.
        kinds.insert(targetName, Kind{data.type, data.format});
    }
    return snapshot;
}

// Tries the text targets in order of preference and returns the first that is answered. Nullopt
// covers no owner, no text and an owner that does not answer.
std::optional<QString> X11Clipboard::Engine::readText(xcb_atom_t selection, std::chrono::milliseconds step)
{
    const xcb_window_t owner = selectionOwner(selection);
    if (owner == XCB_WINDOW_NONE)
        return std::nullopt;
    // STRING is Latin-1, also in a restore of ours.
    auto decode = [](const char* t, const QByteArray& bytes) {
        return std::strcmp(t, "STRING") == 0 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    };
    const char* const readable[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};
    if (owner == ownerWindow && served.active) {
        const Content content = servedContent();
        for (const char* t : readable)
            if (const auto it = content.constFind(QString::fromLatin1(t)); it != content.constEnd())
                return decode(t, *it);
        return std::nullopt;
    }
    for (const char* t : readable) {
        const auto got = read(selection, atom(t), XCB_CURRENT_TIME, targetCap, step);
        if (const auto* data = std::get_if<Read>(&got))
            return decode(t, data->bytes);
        // A refusal leads to the next target, while silence ends the search. With the default step
        // a stalled owner so costs one second, not four.
        if (std::get<Failure>(got) != Failure::refused)
            return std::nullopt;
    }
    return std::nullopt;
}

// Looks for marks of secret content before it asks for any text, so marked text is not fetched at
// all: the result then has no text and the mark set. For this program's own offer the check is
// skipped and the format list stays empty.
X11Clipboard::MarkedText X11Clipboard::Engine::readMarkedText(xcb_atom_t selection)
{
    const xcb_window_t owner = selectionOwner(selection);
    if (owner == XCB_WINDOW_NONE)
        return {};
    QStringList formats;
    if (owner != ownerWindow || !served.active) {
        const auto listed = read(selection, atom("TARGETS"), XCB_CURRENT_TIME, 1 << 20);
        const Read* list = std::get_if<Read>(&listed);
        // An owner that lists nothing readable has no text to give either.
        if (!list || list->format != 32)
            return {};
        std::vector<xcb_atom_t> targets(size_t(list->bytes.size()) / 4);
        std::memcpy(targets.data(), list->bytes.constData(), targets.size() * 4);
        auto lists = [&](const char* n) { return std::find(targets.begin(), targets.end(), atom(n)) != targets.end(); };
        if (lists("application/x-nspasteboard-concealed-type"))
            return {std::nullopt, true, {}};
        if (lists("x-kde-passwordManagerHint")) {
            const auto hint = read(selection, atom("x-kde-passwordManagerHint"), XCB_CURRENT_TIME, 4096);
            // Trimmed, so "secret" followed by a line break still counts. With another value, or a
            // refusal, the text is read as usual.
            if (const Read* value = std::get_if<Read>(&hint); value && value->bytes.trimmed() == "secret")
                return {std::nullopt, true, {}};
            // A mark that does not answer may be a secret's all the same.
            if (std::holds_alternative<Failure>(hint) && std::get<Failure>(hint) == Failure::timeout)
                return {std::nullopt, true, {}};
        }
        for (const xcb_atom_t target : targets)
            formats << QString::fromUtf8(name(target));
    }
    return {readText(selection), false, formats};
}

// Uses a TARGETS request as the probe. No owner, or this engine as owner, counts as answering
// without a request; a refusal counts as no answer, just as silence does.
bool X11Clipboard::Engine::ownerAnswers(xcb_atom_t selection)
{
    if (xcb_connection_has_error(c))
        return false;
    const xcb_window_t owner = selectionOwner(selection);
    if (owner == XCB_WINDOW_NONE || owner == ownerWindow)
        return true;
    return std::holds_alternative<Read>(read(selection, atom("TARGETS"), XCB_CURRENT_TIME, 1 << 20));
}

std::optional<QString> X11Clipboard::Engine::frontClientText(xcb_atom_t selection, std::chrono::milliseconds step)
{
    if (xcb_connection_has_error(c))
        return std::nullopt;
    const xcb_window_t owner = selectionOwner(selection);
    Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    // The length is checked first, because a missing property comes back as a reply with an empty
    // value.
    const xcb_window_t front = property && xcb_get_property_value_length(property.get()) >= 4
                                   ? *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()))
                                   : xcb_window_t(XCB_WINDOW_NONE);
    // PRIMARY is the last selection anywhere, often stale; only the front application's counts.
    // Its owner window is a separate, unmapped one of that client, or of another X connection of
    // the same process (Alacritty).
    if (owner == XCB_WINDOW_NONE || front == XCB_WINDOW_NONE)
        return std::nullopt;
    if (!sameClient(owner, front)) {
        const quint32 frontPid = processOf(front);
        // An unknown process is 0, and two unknown ones would compare equal, so 0 has to be ruled
        // out before the comparison.
        if (frontPid == 0 || processOf(owner) != frontPid)
            return std::nullopt;
    }
    return readText(selection, step);
}

quint32 X11Clipboard::Engine::processOf(xcb_window_t window)
{
    // Reads a single 32-bit property value. A missing property, another type or a failed request
    // all give 0, which the steps below take as "go on to the next source".
    const auto card = [this](xcb_window_t w, const char* property, xcb_atom_t type) -> uint32_t {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(property), type, 0, 1), nullptr));
        return r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4
                   ? *static_cast<const uint32_t*>(xcb_get_property_value(r.get()))
                   : 0;
    };
    // What the window says of itself, else what its group's leader says, else what the server knows.
    if (const uint32_t pid = card(window, "_NET_WM_PID", XCB_ATOM_CARDINAL))
        return pid;
    // A window that names itself as leader has already been asked, so it is skipped.
    if (const xcb_window_t leader = card(window, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW); leader && leader != window)
        if (const uint32_t pid = card(leader, "_NET_WM_PID", XCB_ATOM_CARDINAL))
            return pid;
    return clientPid(c, window);
}

// Takes CLIPBOARD and, once the server confirms it, replaces the offer. On failure the previous
// `served` is left alone. A `fetched` callback of the replaced offer that has not run yet is
// dropped.
bool X11Clipboard::Engine::take(Served next)
{
    // Interns the names up front, so that later TARGETS answers come from the cache without a
    // round trip per name.
    for (const QString& n : next.data.keys())
        atom(n.toUtf8());
    // The server ignores a request dated before the last change of owner and sends no error, so
    // asking for the owner is how success is found out. The second attempt gets a fresh time
    // stamp.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const xcb_timestamp_t t = timestamp();
        xcb_set_selection_owner(c, ownerWindow, clipboard, t);
        if (selectionOwner(clipboard) == ownerWindow) {
            served = std::move(next);
            served.active = true;
            served.since = t;
            return true;
        }
    }
    return false;
}

void X11Clipboard::Engine::dispatch(const xcb_generic_event_t* e)
{
    const int type = eventType(e);
    if (e->response_type == 0) {
        // An error of a request whose reply was taken without an error pointer arrives as an event.
        qCWarning(lcClipboard) << "a request failed:"
                               << qPrintable(X11Connection::describe(*reinterpret_cast<const xcb_generic_error_t*>(e)));
    } else if (type == XCB_SELECTION_REQUEST) {
        serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
    } else if (type == XCB_SELECTION_CLEAR) {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
        // Drops the offer and its memory once another client has taken over. Transfers already
        // running have their own bytes and go on.
        if (clear->owner == ownerWindow && clear->selection == clipboard)
            served = {};
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        // A deletion is a reader asking for its next chunk. New values are of interest only to a
        // waitFor() in progress, which has picked them out before this point.
        if (p->state == XCB_PROPERTY_DELETE)
            advance(p->window, p->atom);
    } else if (type == XCB_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        // The manager's final answer to SAVE_TARGETS; a property of none means it did not save the
        // content.
        if (n->requestor == readerWindow && n->selection == atom("CLIPBOARD_MANAGER"))
            finishHandOver(n->property != XCB_ATOM_NONE);
    } else if (xfixesNotify >= 0 && type == xfixesNotify) {
        const auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
        // A change to no owner counts as well, because sameClient() is false for it.
        if (!sameClient(n->owner, ownerWindow) && !sameClient(n->owner, qtBase))
            ++foreign;
    }
}

// Answers one request from another client. The data goes into the property first and the notice
// follows, since the requestor reads the property as soon as it is told.
void X11Clipboard::Engine::serve(const xcb_selection_request_event_t& request)
{
    // Obsolete clients leave the property out: the target then names it.
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool ok = false;
    // A request dated before the take was meant for an earlier owner: with `since` at 5000, a
    // request of 4990 is refused and one of 5000 is served.
    if (request.selection == clipboard && request.owner == ownerWindow && served.active &&
        (request.time == XCB_CURRENT_TIME || request.time >= served.since)) {
        ok = request.target == atom("MULTIPLE") ? serveMultiple(request.requestor, property)
                                                : convert(request.requestor, request.target, property);
    }
    // Sent on refusal too, with no property, so that the requestor does not have to wait for its
    // own timeout.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = ok ? property : xcb_atom_t(XCB_ATOM_NONE);
    // xcb_send_event reads 32 bytes, but the notify struct has 24, so it is copied into a zeroed
    // buffer of full size.
    char event[32] = {};
    std::memcpy(event, &notify, sizeof notify);
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(c);
}

// Writes one target into the requestor's property and tells whether it could. On false nothing was
// written. serveMultiple() calls it once per pair, so the notice is left to serve().
bool X11Clipboard::Engine::convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property)
{
    if (target == atom("TARGETS")) {
        std::vector<xcb_atom_t> list{atom("TARGETS"), atom("TIMESTAMP"), atom("MULTIPLE")};
        if (served.text)
            for (const QByteArray& t : textTargets())
                list.push_back(atom(t));
        // Leaves out names the text already covers. A text with "text/plain" and "text/html" as
        // data lists 3 + 5 + 1 = 9 targets, and "text/plain" appears once.
        for (const QString& n : served.data.keys())
            if (!served.text || !textTargets().contains(n.toUtf8()))
                list.push_back(atom(n.toUtf8()));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, uint32_t(list.size()), list.data());
        return true;
    }
    if (target == atom("TIMESTAMP")) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &served.since);
        return true;
    }
    const QByteArray targetName = name(target);
    if (served.text && textTargets().contains(targetName)) {
        // STRING is Latin-1, so characters outside it are lost there. TEXT leaves the encoding to
        // the owner, so its answer carries UTF8_STRING as the type to say which one was used.
        const bool latin1 = targetName == "STRING";
        const QByteArray bytes = latin1 ? served.text->toLatin1() : served.text->toUtf8();
        const xcb_atom_t type = latin1 ? xcb_atom_t(XCB_ATOM_STRING) : targetName == "TEXT" ? atom("UTF8_STRING") : target;
        put(requestor, property, type, 8, bytes);
        // A clipboard manager copying the offer is not the paste target the caller waits for.
        const xcb_window_t manager = selectionOwner(atom("CLIPBOARD_MANAGER"));
        if (served.fetched && !sameClient(requestor, manager)) {
            // Queued to the application object's thread, because the callback comes from the
            // caller's side and must not run on, or hold up, the clipboard thread.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, served.fetched, Qt::QueuedConnection);
            // Cleared after the first such request, so the callback runs at most once per offer.
            served.fetched = nullptr;
        }
        return true;
    }
    const auto it = served.data.constFind(QString::fromUtf8(targetName));
    if (it == served.data.constEnd())
        return false;
    // By default the target is its own type, in 8-bit units. What the original owner used takes
    // precedence, then the fixed types for STRING and TEXT.
    Kind kind{target, 8};
    if (const auto known = kinds.constFind(targetName); known != kinds.constEnd())
        kind = *known;
    else if (targetName == "STRING")
        kind.type = XCB_ATOM_STRING;
    else if (targetName == "TEXT")
        kind.type = atom("UTF8_STRING");
    // put() counts in whole units, so a size that does not divide would lose its tail: 10 bytes in
    // format 32 make 2 units, or 8 bytes. Such data goes out in format 8 instead.
    if ((kind.format != 8 && kind.format != 16 && kind.format != 32) || it->size() % (kind.format / 8) != 0)
        kind.format = 8;
    put(requestor, property, kind.type, kind.format, *it);
    return true;
}

// The property holds pairs of target and destination property. Each pair is converted on its own,
// and one that fails gets its property set to none in the list written back, so the result is true
// even if some pairs failed.
bool X11Clipboard::Engine::serveMultiple(xcb_window_t requestor, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr));
    if (!r || r->format != 32)
        return false;
    std::vector<xcb_atom_t> pairs(size_t(xcb_get_property_value_length(r.get())) / 4);
    std::memcpy(pairs.data(), xcb_get_property_value(r.get()), pairs.size() * 4);
    // The bound ignores an odd atom at the end, which has no partner.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (pairs[i] == atom("MULTIPLE") || !convert(requestor, pairs[i], pairs[i + 1]))
            pairs[i + 1] = XCB_ATOM_NONE;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, r->type, 32, uint32_t(pairs.size()), pairs.data());
    return true;
}

// Writes a value of up to 256 KiB at once. For a larger one it only announces the transfer; the
// chunks follow from advance() as the reader asks for them.
void X11Clipboard::Engine::put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, uint8_t format, const QByteArray& bytes)
{
    if (bytes.size() <= incrChunk) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, format, uint32_t(bytes.size() / (format / 8)),
                            bytes.constData());
        return;
    }
    // The reader deletes the INCR property to ask for each chunk: watch its window for that.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Has to come before the INCR property is written, or the reader's first deletion could go
    // unseen and the transfer would not start. An event mask is kept per client, so the
    // requestor's own is not affected.
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
    const uint32_t size = uint32_t(bytes.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atom("INCR"), 32, 1, &size);
    // A new request for the same window and property replaces the old transfer. advance() takes
    // the first match, so there must not be two.
    std::erase_if(transfers, [&](const Transfer& t) { return t.window == requestor && t.property == property; });
    transfers.push_back({requestor, property, type, format, bytes, 0, SteadyClock::now()});
}

// Sends the next chunk of a transfer. Deletions of unrelated properties, including those read()
// causes on the reader window, end up here too and match nothing.
void X11Clipboard::Engine::advance(xcb_window_t window, xcb_atom_t property)
{
    const auto it = std::find_if(transfers.begin(), transfers.end(),
                                 [&](const Transfer& t) { return t.window == window && t.property == property; });
    if (it == transfers.end())
        return;
    // 600 KiB goes out as 256, 256 and 88 KiB, then 0 as the end mark. A full chunk is a multiple
    // of 4 bytes, so no 16- or 32-bit unit is split.
    const qsizetype length = std::min(incrChunk, it->bytes.size() - it->offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, it->type, it->format, uint32_t(length / (it->format / 8)),
                        it->bytes.constData() + it->offset);
    xcb_flush(c);
    // The zero-length chunk ends the transfer.
    if (length == 0) {
        transfers.erase(it);
        return;
    }
    it->offset += length;
    it->last = SteadyClock::now();
}

// Drops transfers whose reader has gone quiet and fails an overdue hand-over. run() sizes its
// sleep by these same two limits.
void X11Clipboard::Engine::expire()
{
    const auto now = SteadyClock::now();
    std::erase_if(transfers, [&](const Transfer& t) { return now - t.last > transferIdle; });
    if (!handOverWaiters.empty() && now >= handOverDeadline)
        finishHandOver(false);
}

// Asks the clipboard manager to save the current offer. `done` may be null; otherwise it gets
// false at once when there is no manager or CLIPBOARD is no longer owned here, and the outcome
// later in the other cases.
void X11Clipboard::Engine::startHandOver(std::shared_ptr<std::promise<bool>> done)
{
    const xcb_atom_t managerSelection = atom("CLIPBOARD_MANAGER");
    if (selectionOwner(managerSelection) == XCB_WINDOW_NONE || !isOwner()) {
        if (done)
            done->set_value(false);
        return;
    }
    if (!handOverWaiters.empty()) {
        // The running hand-over saves older content: this one starts once it ends.
        (served.since == handOverOf ? handOverWaiters : laterWaiters).push_back(std::move(done));
        return;
    }
    handOverWaiters.push_back(std::move(done));
    handOverDeadline = SteadyClock::now() + handOverDeadlineAfter;
    handOverOf = served.since;
    // Name what to save: every data target, so the manager takes exactly this content.
    std::vector<xcb_atom_t> list;
    for (const QString& n : servedContent().keys())
        list.push_back(atom(n.toUtf8()));
    const xcb_atom_t property = atom("QUILLBAY_SAVE_TARGETS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, readerWindow, property, XCB_ATOM_ATOM, 32, uint32_t(list.size()), list.data());
    // The manager now fetches the targets through ordinary requests, which serve() answers, and
    // ends with the notice dispatch() waits for. The thread must therefore stay free to dispatch
    // in between.
    xcb_convert_selection(c, readerWindow, managerSelection, atom("SAVE_TARGETS"), property, timestamp());
    xcb_flush(c);
}

// Reports the result to those waiting, then starts the hand-overs put off meanwhile. The list is
// cleared first because startHandOver() takes a non-empty one as still running; the later ones are
// moved out first because it may add to them again.
void X11Clipboard::Engine::finishHandOver(bool ok)
{
    for (auto& waiter : handOverWaiters)
        if (waiter)
            waiter->set_value(ok);
    handOverWaiters.clear();
    for (auto& waiter : std::exchange(laterWaiters, {}))
        startHandOver(std::move(waiter));
}

X11Clipboard::X11Clipboard(unsigned ownClientBase) : engine(std::make_unique<Engine>(ownClientBase)) {}

// Defined here because the unique_ptr needs the complete Engine type to destroy it.
X11Clipboard::~X11Clipboard() = default;

// One shape for every read on the clipboard thread: a future that ends with the job's result.
template <typename R>
QFuture<R> X11Clipboard::onThread(std::function<R()> job)
{
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> future = promise->future();
    // Without a connection the future is already finished with an empty result, so callers need no
    // separate path for it.
    if (!engine->usable()) {
        promise->addResult(R{});
        promise->finish();
        return future;
    }
    // A job dropped at shutdown destroys its promise unfinished, and Qt then cancels the future.
    engine->post([promise, job = std::move(job)] {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}

QFuture<std::optional<X11Clipboard::Snapshot>> X11Clipboard::snapshot(Selection selection)
{
    assertMainThread();
    // The raw pointer stays valid while the job runs, because the engine's destructor joins the
    // thread first.
    return onThread<std::optional<Snapshot>>([e = engine.get(), selection] { return e->takeSnapshot(e->atomOf(selection)); });
}

bool X11Clipboard::ownerAnswers(Selection selection, int timeoutMs)
{
    assertMainThread();
    // The timeout also covers jobs queued earlier, so false can mean a busy clipboard thread as
    // well as a silent owner.
    return engine->call<bool>([e = engine.get(), selection] { return e->ownerAnswers(e->atomOf(selection)); }, false,
                              std::chrono::milliseconds(timeoutMs));
}

QFuture<std::optional<QString>> X11Clipboard::text(Selection selection)
{
    assertMainThread();
    return onThread<std::optional<QString>>([e = engine.get(), selection] { return e->readText(e->atomOf(selection)); });
}

QFuture<X11Clipboard::MarkedText> X11Clipboard::markedText(Selection selection)
{
    assertMainThread();
    return onThread<MarkedText>([e = engine.get(), selection] { return e->readMarkedText(e->atomOf(selection)); });
}

std::optional<QString> X11Clipboard::frontClientText(Selection selection, int timeoutMs)
{
    assertMainThread();
    const std::chrono::milliseconds step(timeoutMs);
    // The owner's answer within `timeoutMs`; before it two round trips (the owner, the front
    // window) that a live server answers in well under the margin.
    constexpr auto margin = 100ms;
    // Limits the whole call, even when several targets are tried: with `timeoutMs` at 300 the
    // caller gets its answer or nullopt after about 400 ms at most.
    return engine->call<std::optional<QString>>(
        [e = engine.get(), selection, step] { return e->frontClientText(e->atomOf(selection), step); }, std::nullopt,
        step + margin);
}

// Taking the selection needs a server time stamp and a check: a few round trips.
constexpr auto ownDeadline = 2000ms;

// Offers exactly the given targets, without a text to derive others from, which suits putting a
// snapshot's content back. True means the server confirmed the ownership.
bool X11Clipboard::own(const Content& content)
{
    assertMainThread();
    Engine::Served next;
    next.data = content;
    return engine->call<bool>([e = engine.get(), next] { return e->take(next); }, false, ownDeadline);
}

// Does not wait, so a failure to take the clipboard is not reported.
void X11Clipboard::ownText(const QString& text)
{
    assertMainThread();
    Engine::Served next;
    next.text = text;
    if (engine->usable())
        engine->post([e = engine.get(), next] { e->take(next); });
}

// Offers a text with further targets beside it. `fetched` runs on the application's thread after
// the first request for a text target by a client other than the clipboard manager; requests for
// `extra` do not trigger it.
bool X11Clipboard::offer(const QString& text, const Content& extra, std::function<void()> fetched)
{
    assertMainThread();
    Engine::Served next;
    next.data = extra;
    next.text = text;
    next.fetched = std::move(fetched);
    return engine->call<bool>([e = engine.get(), next] { return e->take(next); }, false, ownDeadline);
}

void X11Clipboard::handOver()
{
    assertMainThread();
    if (engine->usable())
        engine->post([e = engine.get()] { e->startHandOver(nullptr); });
}

// Blocks the main thread, which works because the clipboard thread serves the manager's requests
// by itself. False covers no manager, a failed save and a timeout; after a timeout the hand-over
// goes on in the background.
bool X11Clipboard::handOverAndWait(int timeoutMs)
{
    assertMainThread();
    if (!engine->usable())
        return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> future = done->get_future();
    engine->post([e = engine.get(), done] { e->startHandOver(done); });
    return future.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready && future.get();
}

// Meant for comparison with an earlier value: a difference says that someone other than this
// program changed CLIPBOARD in between.
quint64 X11Clipboard::foreignChanges() const
{
    return engine->foreign;
}
