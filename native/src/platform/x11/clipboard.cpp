// The CLIPBOARD selection: asking its owner for text, and owning it to offer a text of ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/backend.h"

namespace tolvane::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long an owner gets to answer one request (or to deliver one piece of a long text). An owner
// that never answers costs the caller this much and reads as holding no text.
constexpr auto answer_timeout = 500ms;
// Texts longer than this are handed over piecewise (the INCR protocol), in pieces of this size.
constexpr std::size_t piece_size = 256 * 1024;
// A piecewise transfer whose reader stops taking pieces is given up after this long.
constexpr auto transfer_timeout = 5s;
// Reading runs on the window's thread: an owner that trickles a text out piece by piece, each in
// time, must not hold it for long, nor fill the memory. A text past either bound reads as none.
constexpr auto read_limit = 3s;
constexpr std::size_t read_size_limit = 64 * 1024 * 1024;
// How long the clipboard manager gets to take its copy when the process leaves.
constexpr auto manager_timeout = 2s;

Atom intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Converts ISO 8859-1 to UTF-8.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

// Converts UTF-8 to ISO 8859-1 for requestors that ask for STRING; what it cannot hold becomes "?".
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length == 2 && i + 1 < text.size() && byte <= 0xC3 &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((byte & 0x03) << 6) |
                                      (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
    } else {
      out.push_back('?');
    }
    i += std::min(length, text.size() - i);
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

// The whole of a property as bytes, deleted after reading; `type` gets its type.
std::optional<std::string> take_property(Display* display, Window window, Atom property,
                                         Atom& type) {
  std::string bytes;
  long offset = 0;
  for (;;) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, offset, 1 << 20, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
      return std::nullopt;
    }
    if (type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    // Only 8-bit data is text; the size of 32-bit items in Xlib's buffer is a long.
    const std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    if (data) {
      bytes.append(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    offset += static_cast<long>(count * (format / 8) / 4);
    if (after == 0 || count == 0) break;
  }
  XDeleteProperty(display, window, property);
  return bytes;
}

// Asks the owner for the selection converted to `target`; the answer's bytes, or none when the
// owner refuses, does not answer or sends another type than text.
std::optional<std::string> convert(Display* display, Window requestor, Atom target,
                                   bool& timed_out) {
  const Atom clipboard = intern(display, "CLIPBOARD");
  const Atom property = intern(display, "TOLVANE_SELECTION");
  const Atom incr = intern(display, "INCR");
  XDeleteProperty(display, requestor, property);
  XConvertSelection(display, clipboard, target, property, requestor, CurrentTime);
  XFlush(display);

  XEvent event{};
  const bool answered = wait_for_event(
      display, event,
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == requestor &&
               e.xselection.selection == clipboard;
      },
      Clock::now() + answer_timeout);
  if (!answered) {
    timed_out = true;
    return std::nullopt;
  }
  if (event.xselection.property == None) return std::nullopt;

  Atom type = None;
  auto bytes = take_property(display, requestor, property, type);
  if (!bytes) return std::nullopt;
  if (type == incr) {
    // Taking the INCR property (deleting it) asks for the first piece; each piece comes as a new
    // value of the property and is asked for again by deleting it; an empty piece ends the text.
    const auto give_up = Clock::now() + read_limit;
    std::string text;
    for (;;) {
      const bool piece = wait_for_event(
          display, event,
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == requestor &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          },
          std::min(give_up, Clock::now() + answer_timeout));
      if (!piece) {
        timed_out = true;
        return std::nullopt;
      }
      auto part = take_property(display, requestor, property, type);
      if (!part) return std::nullopt;
      if (part->empty()) break;
      if (text.size() + part->size() > read_size_limit) {
        // The owner is left waiting for a deletion that never comes; it gives up on its own.
        timed_out = true;
        return std::nullopt;
      }
      text += *part;
    }
    XFlush(display);
    bytes = std::move(text);
  }
  XFlush(display);
  if (type != target && type != XA_STRING && type != intern(display, "UTF8_STRING")) {
    return std::nullopt;
  }
  if (type == XA_STRING) return latin1_to_utf8(*bytes);
  return bytes;
}

// One reader taking a long text piece by piece.
struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::string data;
  std::size_t sent = 0;
  Clock::time_point last_activity;
};

// What the serving thread shares with the rest of the process: its text, whether it still owns
// the selection, and a request to hand the text to a clipboard manager.
struct Server {
  std::string text;
  int wake[2] = {-1, -1};  // a byte here wakes the serving thread
  std::mutex mutex;
  std::condition_variable changed;
  bool owning = true;
  bool hand_over_asked = false;
  std::optional<bool> handed_over;  // the manager's answer, once it came or was given up on

  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }
};

std::mutex current_mutex;
std::shared_ptr<Server> current;  // the newest server; older ones have lost the selection

// Serves the selection until another client takes it, then closes the connection.
void serve(Display* display, Window owner, Time owned_since, std::shared_ptr<Server> server) {
  const std::string& text = server->text;
  const Atom clipboard = intern(display, "CLIPBOARD");
  const Atom targets = intern(display, "TARGETS");
  const Atom timestamp = intern(display, "TIMESTAMP");
  const Atom utf8 = intern(display, "UTF8_STRING");
  const Atom text_atom = intern(display, "TEXT");
  const Atom plain_utf8 = intern(display, "text/plain;charset=utf-8");
  const Atom incr = intern(display, "INCR");
  const std::vector<Atom> offered = {targets, timestamp, utf8, plain_utf8, text_atom, XA_STRING};
  std::list<Transfer> transfers;

  const auto answer = [&](const XSelectionRequestEvent& request) {
    Atom property = request.property != None ? request.property : request.target;
    const Atom target = request.target;
    if (request.time != CurrentTime && request.time < owned_since) {
      property = None;  // a request from before we owned the selection
    } else if (target == targets) {
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
    } else if (target == timestamp) {
      const long time = static_cast<long>(owned_since);
      XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
    } else if (target == utf8 || target == plain_utf8 || target == text_atom ||
               target == XA_STRING) {
      const Atom type = target == XA_STRING ? XA_STRING : target == text_atom ? utf8 : target;
      std::string data = target == XA_STRING ? utf8_to_latin1(text) : text;
      if (data.size() > piece_size) {
        const long size = static_cast<long>(data.size());
        XSelectInput(display, request.requestor, PropertyChangeMask);
        XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers.push_back(
            Transfer{request.requestor, property, type, std::move(data), 0, Clock::now()});
      } else {
        XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
      }
    } else {
      property = None;  // MULTIPLE and everything else is refused
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  };

  const auto next_piece = [&](const XPropertyEvent& deleted) {
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor != deleted.window || it->property != deleted.atom) continue;
      const std::size_t length = std::min(piece_size, it->data.size() - it->sent);
      XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->sent),
                      static_cast<int>(length));
      it->sent += length;
      it->last_activity = Clock::now();
      // The empty piece that ends the text has just been sent.
      if (length == 0) {
        XSelectInput(display, it->requestor, NoEventMask);
        transfers.erase(it);
      }
      XFlush(display);
      return;
    }
  };

  const Atom manager = intern(display, "CLIPBOARD_MANAGER");
  std::optional<Clock::time_point> manager_deadline;
  const auto settle_hand_over = [&](bool taken) {
    manager_deadline.reset();
    std::lock_guard lock(server->mutex);
    server->handed_over = taken;
    server->changed.notify_all();
  };
  // The manager asks for the targets and the text through the usual requests, answered by this
  // loop, then confirms with a SelectionNotify (its property None when it refused).
  const auto ask_manager = [&] {
    if (XGetSelectionOwner(display, manager) == None) return settle_hand_over(false);
    const Atom save = intern(display, "TOLVANE_SAVE_TARGETS");
    const std::vector<Atom> kept = {utf8, plain_utf8, XA_STRING};
    XChangeProperty(display, owner, save, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kept.data()),
                    static_cast<int>(kept.size()));
    XConvertSelection(display, manager, intern(display, "SAVE_TARGETS"), save, owner, CurrentTime);
    XFlush(display);
    manager_deadline = Clock::now() + manager_timeout;
  };

  bool owning_at_end = true;
  for (bool owning = true; owning;) {
    while (owning && XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        owning = false;
        owning_at_end = false;
      } else if (event.type == SelectionNotify && event.xselection.selection == manager &&
                 manager_deadline) {
        settle_hand_over(event.xselection.property != None);
      } else if (event.type == SelectionRequest && event.xselectionrequest.owner == owner &&
                 event.xselectionrequest.selection == clipboard) {
        answer(event.xselectionrequest);
      } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        next_piece(event.xproperty);
      }
    }
    if (!owning) break;
    std::erase_if(transfers, [](const Transfer& t) {
      return Clock::now() - t.last_activity > transfer_timeout;
    });
    if (manager_deadline && Clock::now() >= *manager_deadline) settle_hand_over(false);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {server->wake[0], POLLIN, 0}};
    // Asleep until the X server or the window has something, or the next deadline: a transfer's
    // time running out, or the manager's answer. With neither, nothing wakes it for nothing.
    int timeout = -1;
    if (manager_deadline) timeout = 50;
    for (const Transfer& t : transfers) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          t.last_activity + transfer_timeout - Clock::now());
      const int ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0)) + 1;
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) break;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      char byte = 0;
      [[maybe_unused]] const auto n = read(server->wake[0], &byte, 1);
      bool asked = false;
      {
        std::lock_guard lock(server->mutex);
        asked = server->hand_over_asked && !server->handed_over && !manager_deadline;
      }
      if (asked) ask_manager();
    }
  }
  close_display(display);
  std::lock_guard lock(server->mutex);
  // Another owner took the selection while the manager was asked: nothing is left to keep.
  if (server->hand_over_asked && !server->handed_over) server->handed_over = !owning_at_end;
  server->owning = false;
  server->changed.notify_all();
}

}  // namespace

std::optional<std::string> read_clipboard(Display* display, Window requestor) {
  const Atom clipboard = intern(display, "CLIPBOARD");
  if (XGetSelectionOwner(display, clipboard) == None) return std::nullopt;
  bool timed_out = false;
  auto text = convert(display, requestor, intern(display, "UTF8_STRING"), timed_out);
  // Older programs offer only Latin-1; an owner that did not answer is not asked again.
  if (!text && !timed_out) text = convert(display, requestor, XA_STRING, timed_out);
  if (!text) return std::nullopt;
  // The text ends at its first NUL, as a C string would.
  if (const auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
  return text;
}

bool write_clipboard(std::string_view text) {
  Display* display = open_display();
  if (!display) return false;
  const Atom clipboard = intern(display, "CLIPBOARD");
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = PropertyChangeMask;
  const Window owner =
      XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent,
                    InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);

  // The selection is taken with a time from the server rather than CurrentTime, so requests can
  // be told apart from those made before; an empty append to a property yields one.
  const Atom stamp = intern(display, "TOLVANE_TIMESTAMP");
  XChangeProperty(display, owner, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  Time now = CurrentTime;
  if (wait_for_event(
          display, event,
          [&](const XEvent& e) { return e.type == PropertyNotify && e.xproperty.window == owner; },
          Clock::now() + answer_timeout)) {
    now = event.xproperty.time;
  }
  XSetSelectionOwner(display, clipboard, owner, now);
  if (XGetSelectionOwner(display, clipboard) != owner) {
    close_display(display);
    return false;
  }
  auto server = std::make_shared<Server>();
  server->text = text;
  if (pipe2(server->wake, O_CLOEXEC) != 0) {
    close_display(display);
    return false;
  }
  {
    std::lock_guard lock(current_mutex);
    current = server;
  }
  // The pipe outlives the thread for as long as a hand-over may still write to it.
  std::thread([display, owner, now, server] { serve(display, owner, now, server); }).detach();
  return true;
}

std::optional<std::string> served_clipboard() {
  std::lock_guard lock(current_mutex);
  if (!current) return std::nullopt;
  std::lock_guard server_lock(current->mutex);
  if (!current->owning) return std::nullopt;
  return current->text;
}

bool hand_over_to_manager() {
  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(current_mutex);
    server = current;
  }
  if (!server) return false;
  std::unique_lock lock(server->mutex);
  if (!server->owning) return false;
  server->hand_over_asked = true;
  server->handed_over.reset();
  const char byte = 1;
  [[maybe_unused]] const auto n = write(server->wake[1], &byte, 1);
  // The serving thread answers within its own bound; the margin covers a thread that is slow to
  // get there.
  server->changed.wait_for(lock, manager_timeout + 1s,
                           [&] { return server->handed_over.has_value(); });
  return server->handed_over.value_or(false);
}

void wait_until_taken(Clock::time_point deadline) {
  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(current_mutex);
    server = current;
  }
  if (!server) return;
  std::unique_lock lock(server->mutex);
  server->changed.wait_until(lock, deadline, [&] { return !server->owning; });
}

}  // namespace tolvane::platform::x11
