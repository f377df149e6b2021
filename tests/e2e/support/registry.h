// Per-user registry settings that the helper reads when it starts (display DPI, visual
// styles). Each override puts the old state back when it goes, so tests stay independent.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

class RegistryOverride {
 public:
  static RegistryOverride dword(std::wstring key, std::wstring name, DWORD value);
  static RegistryOverride text(std::wstring key, std::wstring name, const std::wstring& value);
  ~RegistryOverride();
  RegistryOverride(const RegistryOverride&) = delete;
  RegistryOverride& operator=(const RegistryOverride&) = delete;

 private:
  struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };
  RegistryOverride(std::wstring key, std::wstring name, const Value& value);
  static std::optional<Value> read(const std::wstring& key, const std::wstring& name);
  static void write(const std::wstring& key, const std::wstring& name, const Value& value);

  std::wstring key_;  // under HKEY_CURRENT_USER
  std::wstring name_;
  std::optional<Value> previous_;  // none: the value did not exist
};

// The settings the tests change, with the values they use.
RegistryOverride display_dpi(DWORD dots_per_inch);  // HKCU\Control Panel\Desktop LogPixels
RegistryOverride visual_styles_off();               // ThemeManager ThemeActive = "0"

// Puts both settings at what every test starts from (96 DPI, visual styles on), whatever a
// run that was killed before its overrides went has left behind.
void reset_display_settings();

}  // namespace e2e
