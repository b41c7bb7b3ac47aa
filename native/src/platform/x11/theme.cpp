// The theme settings of a freedesktop session. The settings portal speaks for the desktop when it
// runs; GTK's own settings are the fallback. Everything is read anew on every call and nothing
// here needs a main loop.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/x11/backend.h"

namespace tolvane::platform::x11 {
namespace {

// The portal is asked with a short limit: the answer is wanted while the window waits.
constexpr int portal_timeout_ms = 500;

template <typename T, void (*free_fn)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p) free_fn(p);
  }
};
void free_error(GError* error) { g_error_free(error); }
void unref_variant(GVariant* variant) { g_variant_unref(variant); }
void free_chars(gchar* text) { g_free(text); }
void unref_schema(GSettingsSchema* schema) { g_settings_schema_unref(schema); }
void free_key_file(GKeyFile* file) { g_key_file_free(file); }

using Error = std::unique_ptr<GError, Freer<GError, free_error>>;
using Variant = std::unique_ptr<GVariant, Freer<GVariant, unref_variant>>;
using Chars = std::unique_ptr<gchar, Freer<gchar, free_chars>>;
using Schema = std::unique_ptr<GSettingsSchema, Freer<GSettingsSchema, unref_schema>>;
using KeyFile = std::unique_ptr<GKeyFile, Freer<GKeyFile, free_key_file>>;

template <typename T>
struct ObjectFreer {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectFreer<T>>;

// The value a portal call answered, its variant wrappers taken off (Read wraps it twice).
std::optional<std::uint32_t> number_in(GVariant* reply) {
  Variant value(g_variant_get_child_value(reply, 0));
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) {
    value.reset(g_variant_get_variant(value.get()));
  }
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
    return g_variant_get_uint32(value.get());
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) {
    const gint32 number = g_variant_get_int32(value.get());
    if (number >= 0) return static_cast<std::uint32_t>(number);
  }
  return std::nullopt;
}

// The session bus's address, found as GLib would but without its last resort: with neither the
// environment's address nor the user's bus socket, GLib starts a bus of its own through
// dbus-launch (for us and for GSettings' dconf backend alike), which a settings read must not do.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      Chars escaped(g_dbus_address_escape_value(socket.c_str()));
      return "unix:path=" + std::string(escaped.get());
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> portal_color_scheme(const std::string& address) {
  // A connection of our own, made and closed on every call: the session bus may have changed
  // since the last one, and no main loop has to run for it.
  GError* raw = nullptr;
  Object<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  Error error(raw);
  if (!connection) return std::nullopt;

  std::optional<std::uint32_t> scheme;
  for (const char* method : {"ReadOne", "Read"}) {
    raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", method,
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, portal_timeout_ms, nullptr, &raw));
    error.reset(raw);
    if (reply) {
      scheme = number_in(reply.get());
      break;
    }
    // ReadOne is the newer call; portals older than it answer with UnknownMethod and get Read.
    if (!error || !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) break;
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return scheme;
}

// GNOME's interface settings, where their schema is installed.
void read_gnome_interface(ThemeSetting& setting) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  Schema schema(g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
  if (!schema) return;
  Object<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  if (!settings) return;
  if (g_settings_schema_has_key(schema.get(), "color-scheme")) {
    Chars value(g_settings_get_string(settings.get(), "color-scheme"));
    if (value) setting.gnome_color_scheme = value.get();
  }
  if (g_settings_schema_has_key(schema.get(), "gtk-theme")) {
    Chars value(g_settings_get_string(settings.get(), "gtk-theme"));
    if (value && *value) setting.gtk_theme_name = value.get();
  }
}

// The user's GTK settings file: the dark preference lives only there, the theme name is taken
// from it when GSettings has none.
void read_gtk_settings_file(ThemeSetting& setting) {
  std::string folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.config";
  } else {
    return;
  }
  const std::string path = folder + "/gtk-3.0/settings.ini";
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return;

  GError* raw = nullptr;
  // GTK takes "true"/"false" and 1/0 alike for a boolean setting.
  Chars dark(
      g_key_file_get_value(file.get(), "Settings", "gtk-application-prefer-dark-theme", &raw));
  Error error(raw);
  if (dark) {
    const std::string value = g_strstrip(dark.get());
    if (value == "true" || value == "1" || value == "TRUE" || value == "True") {
      setting.gtk_prefer_dark = true;
    } else if (value == "false" || value == "0" || value == "FALSE" || value == "False") {
      setting.gtk_prefer_dark = false;
    }
  }
  if (!setting.gtk_theme_name) {
    raw = nullptr;
    Chars name(g_key_file_get_string(file.get(), "Settings", "gtk-theme-name", &raw));
    error.reset(raw);
    if (name && *g_strstrip(name.get())) setting.gtk_theme_name = name.get();
  }
}

}  // namespace

ThemeSetting read_theme_setting() {
  ThemeSetting setting;
  const auto bus = session_bus_address();
  if (bus) setting.portal_color_scheme = portal_color_scheme(*bus);
  // A definite answer from the portal settles it; GTK's settings are only read without one.
  if (setting.portal_color_scheme == 1u || setting.portal_color_scheme == 2u) return setting;
  if (bus) read_gnome_interface(setting);
  read_gtk_settings_file(setting);
  return setting;
}

}  // namespace tolvane::platform::x11
