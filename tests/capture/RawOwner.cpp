// A CLIPBOARD owner that serves each target's bytes exactly as given, with the target as the
// property type (large ones incrementally), as an application that offers raw formats does; GTK
// re-encodes some (UTF-16 text/html becomes UTF-8). Optionally one target is never answered, as
// by an application stuck while rendering that format; the rest are served throughout.
//
//   clip_raw_owner [--stall NAME] [--stall-midway NAME] [--refuse NAME]... [--target NAME FILE]...
//                                   --stall-midway: NAME (sent incrementally) stops after its first chunk
//                                   --refuse: NAME is listed but every request for it is refused
//   clip_raw_owner --read NAME      prints CLIPBOARD's NAME byte for byte (xclip 0.13 turns
//                                   UTF-16 text/html into UTF-8 on output); exit 1 when refused
//   clip_raw_owner --read-multiple NAME...   one MULTIPLE request for all NAMEs: for each, a line
//                                   "NAME SIZE" and its bytes, or "NAME -1" when refused
//   clip_raw_owner --owned SELECTION  exit 0 when SELECTION (e.g. CLIPBOARD_MANAGER) has an owner
//
// Standard output, one line each, flushed:
//   READY                  CLIPBOARD is ours
//   ASKED NAME             a reader asked for the stalled target (never answered), or is left
//                          waiting for the next chunk of the one stalled midway
//   PING                   right after ASKED: the test answers "PONG" on standard input
//   RESPONSIVE | UNRESPONSIVE   whether that answer came within 3 s
//   SERVED NAME            a reader fetched NAME
//   LOST                   another client took CLIPBOARD
#include "platform/linux/X11Connection.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using X11Connection::Event;
using X11Connection::Reply;

// Opened once at the start of main, before any helper runs; the helpers use it without checking it
// themselves.
xcb_connection_t* c;

// Creates the atom when the server does not know the name yet (only_if_exists is 0), so None means
// that the request failed, not that the name is new. Each call waits for a round trip to the
// server.
xcb_atom_t atom(const std::string& name)
{
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Standard output is a pipe when a test runs this program, and a pipe is buffered in blocks:
    // without the flush a reader waiting for READY would not see the line in time.
    std::fflush(stdout);
}

}

namespace {

// Returns the next event of this type, or null on time-out or a broken connection. Events of other
// types met on the way are dropped, so a caller can wait for one type at a time and cannot come
// back for what it skipped.
Event waitFor(int type, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The queue is emptied before polling the socket: xcb may already have read events into
        // memory, and poll would not report those.
        while (Event e{xcb_poll_for_event(c)}) {
            // The top bit marks an event sent by another client. A selection's answer arrives that
            // way, as 31 | 0x80 = 159, and has to match 31.
            if ((e->response_type & ~0x80) == type)
                return e;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Checked after the queue is empty, so an event that arrived in time is still returned. It
        // also keeps a negative time-out, which means waiting forever, away from poll.
        if (left <= 0 || xcb_connection_has_error(c))
            return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

// Returns the exit code: 0 once the bytes are printed, 1 when the owner refuses or the property
// cannot be read, 2 when an expected event does not come within 3 s.
int readTarget(const std::string& target)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The chunks of an incremental answer are announced only by property changes on this window,
    // so they must be selected before the request is made.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t property = atom("RAW_READ");
    xcb_convert_selection(c, window, atom("CLIPBOARD"), atom(target), property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const Event e = waitFor(XCB_SELECTION_NOTIFY, 3000);
    if (!e)
        return 2;
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property == XCB_ATOM_NONE)
        return 1;
    // Reading also deletes the property, and that deletion is what asks an incremental owner for
    // the next chunk. The length is counted in 4-byte units, so 1 << 26 allows 256 MB in one read.
    auto get = [&] {
        return Reply<xcb_get_property_reply_t>(
            xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 26), nullptr));
    };
    const auto r = get();
    if (!r)
        return 1;
    // The get() above has already deleted the INCR property, which starts the transfer. Its own
    // new-value notification came before the selection's answer and was dropped by waitFor, so it
    // is not mistaken for a chunk.
    const bool incremental = r->type == atom("INCR");
    if (!incremental)
        std::fwrite(xcb_get_property_value(r.get()), 1, size_t(xcb_get_property_value_length(r.get())), stdout);
    while (incremental) {
        for (;;) {
            const Event p = waitFor(XCB_PROPERTY_NOTIFY, 3000);
            if (!p)
                return 2;
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(p.get());
            // Our own deletions are notified here as well; only a new value of our property is a
            // chunk.
            if (n->state == XCB_PROPERTY_NEW_VALUE && n->atom == property)
                break;
        }
        const auto chunk = get();
        if (!chunk)
            return 1;
        const int length = xcb_get_property_value_length(chunk.get());
        std::fwrite(xcb_get_property_value(chunk.get()), 1, size_t(length), stdout);
        // An empty chunk ends the transfer. get() has deleted it too, so the owner sees the end
        // acknowledged.
        if (length == 0)
            break;
    }
    std::fflush(stdout);
    return 0;
}

// Sends (target, property) pairs in one request, then reads the pairs back to learn which were
// converted. Exit codes are as in readTarget.
int readMultiple(const std::vector<std::string>& names)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    std::vector<xcb_atom_t> pairs;
    for (size_t i = 0; i < names.size(); ++i) {
        pairs.push_back(atom(names[i]));
        // Each target gets a property of its own so that the answers do not overwrite each other:
        // for A and B the list is A, RAW_MULTIPLE_0, B, RAW_MULTIPLE_1.
        pairs.push_back(atom("RAW_MULTIPLE_" + std::to_string(i)));
    }
    const xcb_atom_t property = atom("RAW_MULTIPLE");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, atom("ATOM_PAIR"), 32, uint32_t(pairs.size()), pairs.data());
    xcb_convert_selection(c, window, atom("CLIPBOARD"), atom("MULTIPLE"), property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const Event e = waitFor(XCB_SELECTION_NOTIFY, 3000);
    if (!e)
        return 2;
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property == XCB_ATOM_NONE)
        return 1;
    auto get = [&](xcb_atom_t p) {
        return Reply<xcb_get_property_reply_t>(
            xcb_get_property_reply(c, xcb_get_property(c, 1, window, p, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 26), nullptr));
    };
    const auto answer = get(property);
    if (!answer || answer->format != 32)
        return 1;
    // The length is in bytes and an atom takes 4: two pairs come back as 16 bytes, which makes 4
    // atoms.
    std::vector<xcb_atom_t> back(size_t(xcb_get_property_value_length(answer.get())) / 4);
    std::memcpy(back.data(), xcb_get_property_value(answer.get()), back.size() * 4);
    // The second condition stops at the end of the returned list, should it be shorter than the
    // one sent.
    for (size_t i = 0; i < names.size() && 2 * i + 1 < back.size(); ++i) {
        // A None in the property half of a pair marks a refusal. It is printed as -1 to keep it
        // apart from a target that is present but empty, which prints 0.
        if (back[2 * i + 1] == XCB_ATOM_NONE) {
            std::printf("%s -1\n", names[i].c_str());
            continue;
        }
        const auto r = get(back[2 * i + 1]);
        const int length = r ? xcb_get_property_value_length(r.get()) : 0;
        // The size goes first because the bytes may contain newlines and NULs; the reader has to
        // count them, not look for an end.
        std::printf("%s %d\n", names[i].c_str(), length);
        if (r)
            std::fwrite(xcb_get_property_value(r.get()), 1, size_t(length), stdout);
    }
    std::fflush(stdout);
    return 0;
}

}

int main(int argc, char** argv)
{
    std::string stalled;
    std::string midway;
    // Keyed by atom, so a request's target is looked up directly. TARGETS therefore lists them by
    // atom number, not in command-line order, and a name given twice keeps its last bytes.
    std::map<xcb_atom_t, std::pair<std::string, std::string>> targets; // atom → (name, bytes)
    std::vector<xcb_atom_t> refused;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0)
        return readTarget(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--read-multiple") == 0)
        return readMultiple(std::vector<std::string>(argv + 2, argv + argc));
    if (argc == 3 && std::strcmp(argv[1], "--owned") == 0) {
        const Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(argv[2])), nullptr));
        return r && r->owner != XCB_WINDOW_NONE ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stall") == 0 && i + 1 < argc) {
            stalled = argv[++i];
        } else if (std::strcmp(argv[i], "--stall-midway") == 0 && i + 1 < argc) {
            midway = argv[++i];
        } else if (std::strcmp(argv[i], "--refuse") == 0 && i + 1 < argc) {
            refused.push_back(atom(argv[++i]));
        } else if (std::strcmp(argv[i], "--target") == 0 && i + 2 < argc) {
            std::ifstream file(argv[i + 2], std::ios::binary);
            targets[atom(argv[i + 1])] = {argv[i + 1], std::string(std::istreambuf_iterator<char>(file), {})};
            i += 2;
        }
    }
    const xcb_atom_t stalledAtom = stalled.empty() ? xcb_atom_t(XCB_ATOM_NONE) : atom(stalled);
    // Entered with no bytes, replacing those a --target may have given, so that TARGETS lists the
    // name and readers do ask for it.
    if (!stalled.empty())
        targets[stalledAtom] = {stalled, {}};
    const xcb_atom_t incr = atom("INCR");
    const xcb_atom_t midwayAtom = midway.empty() ? xcb_atom_t(XCB_ATOM_NONE) : atom(midway);
    // Both the limit for an answer in one property and the chunk size: 65536 bytes still go at
    // once, 65537 go incrementally.
    constexpr size_t chunk = 64 * 1024;
    // An incremental answer under way. `bytes` points into `targets`, which must not change while
    // serving; `offset` counts the bytes already written.
    struct Transfer {
        xcb_window_t window;
        xcb_atom_t property;
        xcb_atom_t type;
        const std::string* bytes;
        size_t offset;
    };
    std::vector<Transfer> transfers;
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t targetsAtom = atom("TARGETS");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    // A server time for the ownership: a zero-length append and its notification.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    while (const Event e{xcb_wait_for_event(c)}) {
        if ((e->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
            now = reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time;
            break;
        }
    }
    xcb_set_selection_owner(c, window, clipboard, now);
    // Taking a selection has no reply, and the server ignores a request with an outdated time, so
    // the owner is asked back before READY is printed.
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner || owner->owner != window)
        return 1;
    say("READY");

    bool pinged = false;
    auto pingedAt = std::chrono::steady_clock::now();
    // Collected across reads, since the answer may arrive in pieces; emptied at each PING so that
    // an earlier PONG does not count.
    std::string input;
    bool inputOpen = true;
    for (;;) {
        // A descriptor of -1 makes poll skip the entry; a closed standard input would otherwise
        // wake it at once every round. The 50 ms limit lets the 3 s verdict fall due without any
        // input, and picks up events xcb has already queued.
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        ::poll(fds, 2, 50);
        if (fds[1].revents & POLLIN) {
            char buffer[256];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0)
                inputOpen = false;
            else
                input.append(buffer, size_t(n));
            if (pinged && input.find("PONG") != std::string::npos) {
                say("RESPONSIVE");
                pinged = false;
            }
        }
        // Comes after the read above, so a PONG received in this same round still counts.
        if (pinged && std::chrono::steady_clock::now() - pingedAt > std::chrono::seconds(3)) {
            say("UNRESPONSIVE");
            pinged = false;
        }
        while (const Event e{xcb_poll_for_event(c)}) {
            const int type = e->response_type & ~0x80;
            if (type == XCB_SELECTION_CLEAR) {
                say("LOST");
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
                for (auto t = transfers.begin(); t != transfers.end(); ++t) {
                    // The reader deletes the property when it has taken its content; window and
                    // property together tell which transfer may go on.
                    if (p->state != XCB_PROPERTY_DELETE || t->window != p->window || t->property != p->atom)
                        continue;
                    // The first deletion, of the INCR property, finds offset 0 and sends the first
                    // chunk; the second lands here and gets no more data.
                    if (t->type == midwayAtom && t->offset > 0) {
                        say("ASKED " + midway);
                        say("PING");
                        pinged = true;
                        pingedAt = std::chrono::steady_clock::now();
                        input.clear();
                        transfers.erase(t);
                        break;
                    }
                    // 300 KB go as four chunks of 64 KB and one of 44 KB. The next deletion gives
                    // n = 0: the empty property written then tells the reader it is complete, and
                    // the transfer is dropped.
                    const size_t n = std::min(chunk, t->bytes->size() - t->offset);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t->window, t->property, t->type, 8, uint32_t(n),
                                        t->bytes->data() + t->offset);
                    xcb_flush(c);
                    t->offset += n;
                    if (n == 0)
                        transfers.erase(t);
                    // One deletion advances one transfer, and after an erase the iterator may not
                    // be used again.
                    break;
                }
            } else if (type == XCB_SELECTION_REQUEST) {
                const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e.get());
                // Old clients may leave the property out; the convention is then to answer in one
                // named after the target.
                const xcb_atom_t property = r->property ? r->property : r->target;
                bool ok = false;
                if (r->target == stalledAtom) {
                    say("ASKED " + stalled);
                    say("PING");
                    pinged = true;
                    pingedAt = std::chrono::steady_clock::now();
                    input.clear();
                    // Skips the notification below, so the requestor is left waiting while other
                    // requests are still served.
                    continue;
                }
                if (r->target == targetsAtom) {
                    std::vector<xcb_atom_t> list{targetsAtom};
                    for (const auto& t : targets)
                        list.push_back(t.first);
                    // Listed only: without an entry in `targets`, a request for such a name
                    // matches no branch and is answered with None.
                    list.insert(list.end(), refused.begin(), refused.end());
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32,
                                        uint32_t(list.size()), list.data());
                    ok = true;
                } else if (const auto it = targets.find(r->target); it != targets.end() && it->second.second.size() > chunk) {
                    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    // Must come before the INCR property is written, or the reader's deletion
                    // could go unnoticed and the transfer would not start. It sets this client's
                    // mask only, not the requestor's own.
                    xcb_change_window_attributes(c, r->requestor, XCB_CW_EVENT_MASK, &events);
                    const uint32_t size = uint32_t(it->second.second.size());
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, incr, 32, 1, &size);
                    transfers.push_back({r->requestor, property, r->target, &it->second.second, 0});
                    say("SERVED " + it->second.first);
                    ok = true;
                } else if (it != targets.end()) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, r->target, 8,
                                        uint32_t(it->second.second.size()), it->second.second.data());
                    say("SERVED " + it->second.first);
                    ok = true;
                }
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = r->time;
                notify.requestor = r->requestor;
                notify.selection = r->selection;
                notify.target = r->target;
                notify.property = ok ? property : xcb_atom_t(XCB_ATOM_NONE);
                // A sent event is 32 bytes on the wire but the struct has only 24, so it is copied
                // into a zeroed buffer of full size.
                char event[32] = {};
                std::memcpy(event, &notify, sizeof notify);
                xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, event);
                xcb_flush(c);
            }
        }
        if (xcb_connection_has_error(c))
            return 0;
    }
}
