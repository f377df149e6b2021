// Libraries dropped beside the helper, or in its working folder, under the names of system
// libraries it uses: the helper is often started from a folder that others can write to,
// and none of them may ever load into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "probe.h"
#include "registry.h"
#include "text.h"

namespace e2e {
namespace {

// Every library the helper uses that is not one of Windows' known DLLs (those Windows always
// takes from the system folder), and two that themed windows commonly bring in. Left out:
// version.dll, which Wine's own shell32 loads by its bare name from the program's folder
// whatever the program does; Windows' own does not.
constexpr const wchar_t* kPlantedNames[] = {L"uxtheme.dll", L"msimg32.dll", L"shcore.dll", L"dwmapi.dll",
                                            L"comctl32.dll"};

// Wine prefers its own copies of the libraries it implements, where Windows searches the
// program's folder first: for the helper (by its file name), Wine is told to look for other
// copies first, as Windows would.
std::vector<std::unique_ptr<RegistryOverride>> native_copies_first_for_the_helper() {
  std::vector<std::unique_ptr<RegistryOverride>> overrides;
  for (const wchar_t* name : kPlantedNames) {
    const std::wstring library(name, std::wstring_view(name).find(L'.'));
    overrides.emplace_back(new RegistryOverride(RegistryOverride::text(
        L"Software\\Wine\\AppDefaults\\Reiniciar.exe\\DllOverrides", library, L"native,builtin")));
  }
  return overrides;
}

bool load_recorded(const std::wstring& folder, const wchar_t* name) {
  return std::filesystem::exists(std::filesystem::path(folder + L"\\" + name + L".loaded"));
}

// "<folder>\<name>: loaded by <program>" for each planted copy that recorded a load.
std::string loads_recorded(const std::vector<std::wstring>& folders) {
  std::string found;
  for (const std::wstring& folder : folders) {
    for (const wchar_t* name : kPlantedNames) {
      std::ifstream record(std::filesystem::path(folder + L"\\" + name + L".loaded"));
      if (!record) continue;
      std::stringstream programs;
      programs << record.rdbuf();
      found += narrow(folder + L"\\" + name) + ": loaded by " + programs.str();
    }
  }
  return found;
}

// Copies of the recording library under every planted name, in each folder.
void plant_copies(const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders)
    for (const wchar_t* name : kPlantedNames) copy_file(probe_config().planted_library, folder + L"\\" + name);
}

TEST(Planted, NoLibraryDroppedBesideTheHelperOrInItsWorkingFolderLoads) {
  ASSERT_FALSE(probe_config().planted_library.empty()) << "--planted-library is missing";
  ASSERT_FALSE(probe_config().planted_control.empty()) << "--planted-control is missing";
  TempFolder temp;
  const std::wstring program_folder = temp.make_folder(L"program");
  const std::wstring working_folder = temp.make_folder(L"work");
  const std::wstring helper_program = program_folder + L"\\Reiniciar.exe";
  copy_file(probe_config().helper, helper_program);
  install_stand_in(working_folder);
  plant_copies({program_folder, working_folder});
  const auto native_first = native_copies_first_for_the_helper();

  // The rig's own proof, in the same run: a program started the same way, under the helper's
  // name and so with the same overrides, that loads one planted copy of each kind must be seen
  // doing so (how and why each, see planted_control.cpp). Without it, copies that Wine never
  // loads would let any helper pass.
  const std::wstring control_folder = temp.make_folder(L"control");
  const std::wstring control_working_folder = temp.make_folder(L"control-work");
  copy_file(probe_config().planted_control, control_folder + L"\\Reiniciar.exe");
  plant_copies({control_folder, control_working_folder});
  {
    HelperRun control(control_folder + L"\\Reiniciar.exe", control_working_folder);
    const std::optional<DWORD> status = control.wait_for_exit(10000);
    ASSERT_TRUE(status) << "the control program did not end";
    EXPECT_EQ(*status, 0u) << "the control program could not load a planted copy (status bits: 1 the program "
                              "folder's, 2 the working folder's, 4 comctl32 beside it)";
  }
  const struct {
    const char* kind;
    const std::wstring& folder;
    const wchar_t* name;
  } kinds[] = {
      {"a copy in the program's folder, loaded by its bare name", control_folder, L"uxtheme.dll"},
      {"a copy in the working folder, loaded by its path there", control_working_folder, L"msimg32.dll"},
      {"comctl32.dll beside the program, loaded by its bare name", control_folder, L"comctl32.dll"},
  };
  for (const auto& kind : kinds)
    EXPECT_TRUE(load_recorded(kind.folder, kind.name))
        << "no record of the control's load of " << kind.kind << ": the rig would not have seen one (recorded: "
        << loads_recorded({control_folder, control_working_folder}) << ")";
  if (testing::Test::HasFailure()) return;

  ProbeRun helper(helper_program, working_folder);
  ASSERT_TRUE(helper.wait_for_window()) << "the splash window never showed";
  const std::optional<DWORD> status = helper.wait_for_exit(kRelaunchLatestMs + 3000);
  ASSERT_TRUE(status) << "the helper did not end after the relaunch";
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(launches_after_exit(working_folder).size(), 1u) << "the main application is started once";

  EXPECT_EQ(loads_recorded({program_folder, working_folder}), "");
}

}  // namespace
}  // namespace e2e
