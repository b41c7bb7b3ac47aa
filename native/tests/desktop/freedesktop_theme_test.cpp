// system_dark on a freedesktop session: a private session bus with a settings portal stand-in,
// GSettings through its key-file backend, and the GTK settings file, all in a folder of the test's
// own. GLib reads these places once per process, so each test needs a process of its own (ctest
// runs them so); run in one process, every test after the first skips.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "desktop/theme.h"

// Checks which source system_dark believes when the portal, GNOME's settings and the GTK file
// agree, differ or are absent. The fixture points the environment at a fresh folder and a dead bus
// address; a test then writes settings or starts a bus and portal, and only afterwards calls
// system_dark, because GLib keeps what it read first. The portal runs on its own thread with its
// own main loop, so it can answer while the test thread waits inside system_dark. Teardown stops
// the portal, then the bus, then deletes the folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the portal behaves: it answers, reports the key as not found, offers only the older Read, or
// takes the call and never replies.
enum class Portal { answers, key_missing, read_only, silent };

// GDBus itself refuses a method that the XML does not list, so without ReadOne such a call never
// reaches on_call and is not counted.
const char* portal_xml(bool with_read_one) {
  return with_read_one ? "<node><interface name='org.freedesktop.portal.Settings'>"
                         "<method name='Read'><arg type='s' direction='in'/>"
                         "<arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
                         "<method name='ReadOne'><arg type='s' direction='in'/>"
                         "<arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
                         "</interface></node>"
                       : "<node><interface name='org.freedesktop.portal.Settings'>"
                         "<method name='Read'><arg type='s' direction='in'/>"
                         "<arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
                         "</interface></node>";
}

// The settings portal as a desktop runs it: org.freedesktop.portal.Desktop on the session bus,
// answering color-scheme with `value`.
class PortalStandIn {
 public:
  // Blocks until the thread reports, so the test cannot ask before the name is taken. That wait
  // also ensures that context_ and loop_ are set before the destructor reads them on this thread.
  PortalStandIn(const std::string& bus, Portal mode) : mode_(mode) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, bus, &ready] { run(bus, ready); });
    EXPECT_TRUE(started.get()) << "the portal stand-in could not take its name";
  }
  ~PortalStandIn() {
    // The quit is queued on the portal's context instead of called directly: if the loop has not
    // begun yet, a direct quit would be lost when g_main_loop_run starts, and the join would hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // Written by the test thread and read by the portal's thread for each answer, hence atomic;
  // calls goes the other way.
  std::atomic<std::uint32_t> value{0};
  std::atomic<int> calls{0};

 private:
  void run(const std::string& bus, std::promise<bool>& ready) {
    context_ = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls to the context that
    // is the thread's default at registration.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(portal_xml(mode_ != Portal::read_only), nullptr);
    static const GDBusInterfaceVTable vtable = {&PortalStandIn::on_call, nullptr, nullptr, {}};
    bool ok = connection && g_dbus_connection_register_object(
                                connection, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                &vtable, this, nullptr, nullptr) > 0;
    // The name is requested only after the object exists, so whoever sees the name can already
    // call its methods.
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    // Set on failure too, or the constructor would wait for ever. The promise belongs to the
    // constructor's frame, so it must not be touched after this line.
    ready.set_value(ok);
    g_main_loop_run(loop_);
    // Calls left open in silent mode are kept until the loop has ended, so the caller gets neither
    // a reply nor an error during the test.
    for (GDBusMethodInvocation* unanswered : held_) g_object_unref(unanswered);
    g_dbus_node_info_unref(node);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs on the portal's thread. The call is counted before the mode is looked at, so refused and
  // unanswered calls count as well.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_pointer) {
    auto* self = static_cast<PortalStandIn*>(self_pointer);
    ++self->calls;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    // The & in the format borrows both strings from parameters; they must not be freed.
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (self->mode_ == Portal::silent) {
      self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
      return;
    }
    if (self->mode_ == Portal::key_missing ||
        std::string(name_space) != "org.freedesktop.appearance" ||
        std::string(key) != "color-scheme") {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      return;
    }
    // With value 1, ReadOne returns a variant holding the number, while Read returns a variant
    // holding a variant holding it. The reader has to unwrap both forms.
    GVariant* value = g_variant_new_uint32(self->value);
    // Read, the older call, wraps the value in one more variant.
    if (std::string(method) == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  // Set before the thread starts and not changed later, so it needs no lock.
  Portal mode_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Used on the portal's thread only.
  std::vector<GDBusMethodInvocation*> held_;
};

// Lives outside the fixture because gtest builds a new fixture object for each test.
int tests_in_this_process = 0;

class DesktopFreedesktopTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves root_ empty and no bus started, so TearDown, which still runs, finds
    // nothing to undo.
    if (tests_in_this_process++ > 0) {
      GTEST_SKIP() << "GLib has read its settings places already; ctest runs each test alone";
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/tolvane-theme-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "config");
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // Without a bus of the test's own, there is none at all.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
  }

  void TearDown() override {
    // The portal closes its connection while the bus is still there; the daemon is stopped only
    // after that.
    portal_.reset();
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGTERM);
      // Collects the ended daemon, so that it is gone before the folder is removed.
      waitpid(bus_pid_, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }

  // A session bus of the test's own, made the session bus of this process.
  void start_bus() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's standard output becomes the pipe, where --print-address=1 writes the address.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // With --nofork the spawned process stays the daemon itself, so bus_pid_ is the right process
    // to stop in TearDown.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    const int spawned = posix_spawnp(&bus_pid_, "dbus-daemon", &actions, nullptr,
                                     const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without closing this copy of the write end, the read below would never see the end of the
    // pipe if the daemon died before printing.
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      // After a failed spawn the pid is unspecified; zero keeps TearDown from signalling some
      // other process.
      bus_pid_ = 0;
      GTEST_SKIP() << "dbus-daemon cannot be started";
    }
    std::string address;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty());
    bus_ = address;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  // The value is set after the portal is up, which is early enough because no test calls
  // system_dark before this returns. The reference is valid until TearDown.
  PortalStandIn& start_portal(Portal mode, std::uint32_t value) {
    start_bus();
    portal_ = std::make_unique<PortalStandIn>(bus_, mode);
    portal_->value = value;
    return *portal_;
  }

  // GNOME's interface settings, as stored by GSettings' key-file backend.
  void gnome_settings(const std::string& lines) {
    // The key-file backend uses the settings path as the group name and GVariant text as values,
    // so callers must write strings in quotes: color-scheme='prefer-dark'.
    fs::create_directories(root_ / "config/glib-2.0/settings");
    std::ofstream(root_ / "config/glib-2.0/settings/keyfile") << "[org/gnome/desktop/interface]\n"
                                                              << lines << "\n";
  }

  // Unlike the key file above, string values here are written without quotes.
  void gtk_settings_file(const std::string& lines) {
    fs::create_directories(root_ / "config/gtk-3.0");
    std::ofstream(root_ / "config/gtk-3.0/settings.ini") << "[Settings]\n" << lines << "\n";
  }

  // Hides every installed GSettings schema, as on a desktop without GNOME's.
  void no_gsettings_schemas() {
    fs::create_directories(root_ / "empty");
    setenv("XDG_DATA_DIRS", (root_ / "empty").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "empty").c_str(), 1);
    unsetenv("GSETTINGS_SCHEMA_DIR");
  }

  // GLib builds its default schema source once, on first use, so a test that hides the schemas
  // must do so before this lookup.
  bool gnome_schema_installed() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
               : nullptr;
    if (schema) g_settings_schema_unref(schema);
    return schema != nullptr;
  }

  fs::path root_;
  pid_t bus_pid_ = 0;
  std::string bus_;
  std::unique_ptr<PortalStandIn> portal_;
};

using tolvane::desktop::system_dark;

// With no settings written, 0 (no preference) ends as light. Exactly four calls for four questions
// show that no answer is cached and that none is asked for twice.
TEST_F(DesktopFreedesktopTheme, PortalAnswerIsReadAnewOnEveryCall) {
  auto& portal = start_portal(Portal::answers, 1);
  EXPECT_TRUE(system_dark());
  portal.value = 2;
  EXPECT_FALSE(system_dark());
  portal.value = 0;
  EXPECT_FALSE(system_dark());
  portal.value = 1;
  EXPECT_TRUE(system_dark());
  EXPECT_EQ(portal.calls, 4);
}

// Both GNOME keys say dark, so a light result can only come from the portal.
TEST_F(DesktopFreedesktopTheme, PortalLightOutweighsADarkGtkTheme) {
  gnome_settings("gtk-theme='Adwaita-dark'\ncolor-scheme='prefer-dark'");
  start_portal(Portal::answers, 2);
  EXPECT_FALSE(system_dark());
}

TEST_F(DesktopFreedesktopTheme, PortalWithoutPreferenceLeavesItToGnomeSettings) {
  if (!gnome_schema_installed()) GTEST_SKIP() << "GNOME's interface schema is not installed";
  gnome_settings("color-scheme='prefer-dark'");
  start_portal(Portal::answers, 0);
  EXPECT_TRUE(system_dark());
}

// Only the theme name is written, so dark has to be read from its "-dark" ending. The 0 is never
// sent, as this mode answers with an error.
TEST_F(DesktopFreedesktopTheme, PortalWithoutTheKeyLeavesItToTheGtkTheme) {
  if (!gnome_schema_installed()) GTEST_SKIP() << "GNOME's interface schema is not installed";
  gnome_settings("gtk-theme='Yaru-dark'");
  start_portal(Portal::key_missing, 0);
  EXPECT_TRUE(system_dark());
}

TEST_F(DesktopFreedesktopTheme, OlderPortalIsAskedWithRead) {
  auto& portal = start_portal(Portal::read_only, 1);
  EXPECT_TRUE(system_dark());
  // The attempt with ReadOne is refused before on_call, so only the Read that follows is counted.
  EXPECT_EQ(portal.calls, 1);
}

TEST_F(DesktopFreedesktopTheme, BusWithoutPortalReadsGtkSettingsFile) {
  start_bus();
  gtk_settings_file("gtk-application-prefer-dark-theme=1");
  EXPECT_TRUE(system_dark());
}

// A portal that never answers costs its short time limit and reads as no answer.
TEST_F(DesktopFreedesktopTheme, SilentPortalFallsBack) {
  gtk_settings_file("gtk-application-prefer-dark-theme=true");
  // The 1 is never sent in this mode; the dark result comes from the file.
  auto& portal = start_portal(Portal::silent, 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(system_dark());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // bounded, not a speed measure
  EXPECT_EQ(portal.calls, 1);
}

// Without a session bus nothing starts one: the GTK settings file answers. GLib would start a bus
// through dbus-launch; one that only leaves a mark stands in for it, first on the search path.
TEST_F(DesktopFreedesktopTheme, NoSessionBusStartsNone) {
  fs::create_directories(root_ / "bin");
  const fs::path launcher = root_ / "bin/dbus-launch";
  // Leaves the file "launched" if anyone runs it, then fails without printing an address.
  std::ofstream(launcher) << "#!/bin/sh\ntouch '" << (root_ / "launched").string() << "'\nexit 1\n";
  fs::permissions(launcher, fs::perms::owner_all);
  // The old search path is kept behind the new folder, so the script still finds touch.
  setenv("PATH", ((root_ / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
  // Removed, not left at the dead address from SetUp: GLib considers launching a bus only when no
  // address is given.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // GLib also looks for a socket named "bus" in this folder; the test's own folder has none.
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  // GLib does not try dbus-launch without a display, so the test would prove nothing if this were
  // unset.
  setenv("DISPLAY", ":0", 1);
  gtk_settings_file("gtk-application-prefer-dark-theme=true");
  EXPECT_TRUE(system_dark());
  EXPECT_FALSE(fs::exists(root_ / "launched"));
}

// With the schemas hidden and no bus, the theme name in the file is the one source left. Its
// capital "Dark" differs from the lower-case endings in the other tests.
TEST_F(DesktopFreedesktopTheme, ThemeNameFromGtkSettingsFileWithoutGnomeSchema) {
  no_gsettings_schemas();
  gtk_settings_file("gtk-theme-name=Arc-Dark");
  EXPECT_TRUE(system_dark());
}

TEST_F(DesktopFreedesktopTheme, NothingToReadIsLight) {
  no_gsettings_schemas();
  EXPECT_FALSE(system_dark());
}

// The dark theme name stands before any group, and the group header lacks its closing bracket. The
// name must not be picked up from a file that does not parse.
TEST_F(DesktopFreedesktopTheme, MalformedGtkSettingsFileIsLight) {
  no_gsettings_schemas();
  fs::create_directories(root_ / "config/gtk-3.0");
  std::ofstream(root_ / "config/gtk-3.0/settings.ini")
      << "gtk-theme-name=Adwaita-dark\n[Settings\n\xFF\xFE=1\n";
  EXPECT_FALSE(system_dark());
}

}  // namespace
