#include "platform/desktop/desktop_settings.h"

#include <gio/gio.h>

namespace platform::desktop {

std::optional<std::string> titleBarDoubleClickAction() {
  // g_settings_new aborts on a missing schema: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.wm.preferences", TRUE);
  if (!schema) return std::nullopt;
  const bool hasKey = g_settings_schema_has_key(schema, "action-double-click-titlebar");
  g_settings_schema_unref(schema);
  if (!hasKey) return std::nullopt;
  GSettings* settings = g_settings_new("org.gnome.desktop.wm.preferences");
  gchar* value = g_settings_get_string(settings, "action-double-click-titlebar");
  std::optional<std::string> out = value ? std::optional<std::string>(value) : std::nullopt;
  g_free(value);
  g_object_unref(settings);
  return out;
}

}  // namespace platform::desktop
