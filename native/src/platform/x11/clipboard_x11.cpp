// The CLIPBOARD selection: asking its owner for text, and owning it to offer a text of ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_backend.h"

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
    std::string text;
    for (;;) {
      const bool piece = wait_for_event(
          display, event,
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == requestor &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          },
          Clock::now() + answer_timeout);
      if (!piece) {
        timed_out = true;
        return std::nullopt;
      }
      auto part = take_property(display, requestor, property, type);
      if (!part) return std::nullopt;
      if (part->empty()) break;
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

// Serves the selection until another client takes it, then closes the connection.
void serve(Display* display, Window owner, Time owned_since, std::string text) {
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

  for (bool owning = true; owning;) {
    while (owning && XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        owning = false;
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
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    const int ready = poll(&fd, 1, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fd.revents & (POLLERR | POLLHUP))) break;
  }
  close_display(display);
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
  const Window owner = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0,
                                     CopyFromParent, InputOnly, CopyFromParent,
                                     CWOverrideRedirect | CWEventMask, &attributes);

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
  std::thread(serve, display, owner, now, std::string(text)).detach();
  return true;
}

}  // namespace tolvane::platform::x11
