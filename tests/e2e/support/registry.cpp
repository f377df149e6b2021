/*
 * Overrides one per-user registry value for the life of a RegistryOverride. The constructor reads
 * and keeps the value's current type and bytes, then writes the new one; the destructor writes the
 * kept value back, or deletes the value when there was none. The dword and text factories turn a
 * number or a string into raw bytes for the private constructor, and display_dpi and
 * visual_styles_off name the two settings the tests change. reset_display_settings writes both
 * settings directly and keeps no state.
 */
#include "registry.h"

#include <stdexcept>

#include "text.h"
#include "Handles.h"

namespace e2e {

RegistryOverride RegistryOverride::dword(std::wstring key, std::wstring name, DWORD value) {
  // The DWORD's bytes are copied as they lie in memory, which on Windows is the little-endian
  // layout REG_DWORD expects.
  Value raw{REG_DWORD, std::vector<BYTE>(sizeof value)};
  CopyMemory(raw.data.data(), &value, sizeof value);
  return RegistryOverride(std::move(key), std::move(name), raw);
}

RegistryOverride RegistryOverride::text(std::wstring key, std::wstring name,
                                        const std::wstring& value) {
  const auto* bytes = reinterpret_cast<const BYTE*>(value.c_str());
  // The size counts the terminating null: "0" gives (1 + 1) * 2 = 4 bytes, so the stored REG_SZ
  // reads back as a complete string.
  Value raw{REG_SZ, std::vector<BYTE>(bytes, bytes + (value.size() + 1) * sizeof(wchar_t))};
  return RegistryOverride(std::move(key), std::move(name), raw);
}

RegistryOverride::RegistryOverride(std::wstring key, std::wstring name, const Value& value)
    : key_(std::move(key)), name_(std::move(name)), previous_(read(key_, name_)) {
  write(key_, name_, value);
}

RegistryOverride::~RegistryOverride() {
  if (previous_) {
    write(key_, name_, *previous_);
  } else {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
  }
}

std::optional<RegistryOverride::Value> RegistryOverride::read(const std::wstring& key,
                                                              const std::wstring& name) {
  Value value;
  DWORD size = 0;
  // This first call has no buffer and only learns the type and size; RRF_RT_ANY accepts any type
  // and RRF_NOEXPAND keeps expandable text unexpanded, so the old value is restored byte for byte.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                   &value.type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.data.resize(size);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                   &value.type, value.data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // size now holds the bytes the second call actually wrote, so the kept data has no slack.
  value.data.resize(size);
  return value;
}

void RegistryOverride::write(const std::wstring& key, const std::wstring& name,
                             const Value& value) {
  HKEY opened = nullptr;
  // RegCreateKeyExW also makes a missing key path, so an override works on a profile that never
  // had the setting.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &opened, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot open HKCU\\" + narrow(key));
  ClassLib::ScopedRegKey owned(opened);
  if (RegSetValueExW(owned.get(), name.c_str(), 0, value.type, value.data.data(),
                     static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
    throw std::runtime_error("cannot set HKCU\\" + narrow(key) + "\\" + narrow(name));
}

namespace {
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager";
}  // namespace

RegistryOverride display_dpi(DWORD dots_per_inch) {
  return RegistryOverride::dword(kDesktopKey, L"LogPixels", dots_per_inch);
}

RegistryOverride visual_styles_off() { return RegistryOverride::text(kThemeKey, L"ThemeActive", L"0"); }

void reset_display_settings() {
  const DWORD design_dpi = 96;
  const wchar_t styles_on[] = L"1";
  // RegSetKeyValueW opens or makes the key and sets the value in one call; sizeof styles_on is 4
  // bytes, null included. If the first write fails, the second is not tried.
  if (RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &design_dpi,
                      sizeof design_dpi) != ERROR_SUCCESS ||
      RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"ThemeActive", REG_SZ, styles_on,
                      sizeof styles_on) != ERROR_SUCCESS)
    throw std::runtime_error("cannot reset the display settings");
}

}  // namespace e2e
