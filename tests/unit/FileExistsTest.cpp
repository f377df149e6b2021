/*
 * Tests FileExists first against a fake file system and then against a real working folder. The
 * fake file system is four replaced system calls (attributes, find-first, find-close, create-file)
 * that all read the shared `fake` answers and bump shared counters, so each case must set `fake`
 * before calling FileExists. The table test walks the decision through attribute errors, a
 * directory listing and opening a link's target. It also checks that each search that found an
 * entry was closed.
 */
#include <gtest/gtest.h>

#include "SysUtils.h"
#include "TestSupport.h"

using namespace ClassLib;
using TestSupport::ScopedSystemCalls;
using TestSupport::ScopedWorkingFolder;

namespace {

// What the fake file system answers for any name.
struct FakeAnswers {
  // Defaulting to INVALID_FILE_ATTRIBUTES makes a case that sets only attributesError a failed
  // attribute query, as the real call reports one.
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  DWORD attributesError = ERROR_SUCCESS;
  bool listed = false;  // FindFirstFileW finds an entry
  // Read only when listed is true; it stands for the attributes the directory listing reports when
  // the attribute query itself failed.
  DWORD listedAttributes = FILE_ATTRIBUTE_NORMAL;
  bool opens = false;  // CreateFileW succeeds
  DWORD openError = ERROR_SUCCESS;
};
// A global, because the fakes have the system calls' signatures and no context parameter; every
// case overwrites it whole.
FakeAnswers fake;
int openCalls = 0;
int findCalls = 0;
int findCloses = 0;

DWORD WINAPI FakeGetFileAttributes(LPCWSTR) {
  // Setting the last error before returning lets FileExists read the failure reason just as it
  // would after the real call.
  SetLastError(fake.attributesError);
  return fake.attributes;
}
HANDLE WINAPI FakeFindFirstFile(LPCWSTR, LPWIN32_FIND_DATAW data) {
  ++findCalls;
  if (!fake.listed) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  data->dwFileAttributes = fake.listedAttributes;
  // The handle is never used as an object, only handed back to FakeFindClose, which counts it.
  return reinterpret_cast<HANDLE>(0x1234);
}
BOOL WINAPI FakeFindClose(HANDLE) {
  ++findCloses;
  return TRUE;
}
HANDLE WINAPI FakeCreateFile(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  ++openCalls;
  if (!fake.opens) {
    SetLastError(fake.openError);
    return INVALID_HANDLE_VALUE;
  }
  return CreateEventW(nullptr, FALSE, FALSE, nullptr);  // a real handle, so closing it is real too
}

struct DecisionCase {
  const char* what;
  FakeAnswers answers;
  bool expected;
};

}  // namespace

TEST(FileExists, FollowsTheWholeDecision) {
  constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
  const DecisionCase cases[] = {
      {"plain file", {.attributes = FILE_ATTRIBUTE_ARCHIVE}, true},
      {"read-only hidden file", {.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}, true},
      {"directory", {.attributes = dir}, false},
      {"not found", {.attributesError = ERROR_FILE_NOT_FOUND, .listed = true}, false},
      {"path not found", {.attributesError = ERROR_PATH_NOT_FOUND, .listed = true}, false},
      {"invalid name", {.attributesError = ERROR_INVALID_NAME, .listed = true}, false},
      {"access denied, listed as file", {.attributesError = ERROR_ACCESS_DENIED, .listed = true}, true},
      {"access denied, listed as directory",
       {.attributesError = ERROR_ACCESS_DENIED, .listed = true, .listedAttributes = dir}, false},
      {"access denied, not listed", {.attributesError = ERROR_ACCESS_DENIED}, false},
      {"sharing violation on attributes, listed", {.attributesError = ERROR_SHARING_VIOLATION, .listed = true}, true},
      {"link to a directory", {.attributes = reparse | dir, .opens = true}, false},
      {"link to a file that opens", {.attributes = reparse, .opens = true}, true},
      {"link to a file in use", {.attributes = reparse, .openError = ERROR_SHARING_VIOLATION}, true},
      {"dangling link", {.attributes = reparse, .openError = ERROR_FILE_NOT_FOUND}, false},
      {"link to a file we may not read", {.attributes = reparse, .openError = ERROR_ACCESS_DENIED}, false},
  };
  ScopedSystemCalls calls;
  calls->GetFileAttributesW = FakeGetFileAttributes;
  calls->FindFirstFileW = FakeFindFirstFile;
  calls->FindClose = FakeFindClose;
  calls->CreateFileW = FakeCreateFile;
  for (const DecisionCase& c : cases) {
    // Assigning the whole struct clears every field the previous case set, so no answer leaks from
    // one case into the next.
    fake = c.answers;
    findCalls = findCloses = 0;
    EXPECT_EQ(FileExists(L"Gestao_Quorvenda.exe"), c.expected) << c.what;
    // A close is expected only when a search ran and found something: "access denied, listed as
    // file" searches once and must close once, while "not found" has listed set but, if FileExists
    // never searches, expects no close.
    EXPECT_EQ(findCloses, fake.listed && findCalls ? 1 : 0) << c.what << ": every search is closed";
  }
}

TEST(FileExists, WithoutFollowingLinksALinkToAFileCountsAsItIs) {
  ScopedSystemCalls calls;
  calls->GetFileAttributesW = FakeGetFileAttributes;
  calls->CreateFileW = FakeCreateFile;
  // The target would fail to open, so a true result with openCalls still 0 shows that no open was
  // tried without following.
  fake = {.attributes = FILE_ATTRIBUTE_REPARSE_POINT, .openError = ERROR_FILE_NOT_FOUND};
  openCalls = 0;
  EXPECT_TRUE(FileExists(L"link", false));
  EXPECT_EQ(openCalls, 0);
}

TEST(FileExists, AgainstTheRealFileSystemRelativeToTheWorkingDirectory) {
  ScopedWorkingFolder folder;
  folder.CreateFile(L"Gestao_Quorvenda.exe");
  std::filesystem::create_directory(folder.Path() / L"Pasta.exe");
  EXPECT_TRUE(FileExists(L"Gestao_Quorvenda.exe"));
  EXPECT_TRUE(FileExists((folder.Path() / L"Gestao_Quorvenda.exe").wstring()));
  // A directory whose name looks like an executable still does not count as a file.
  EXPECT_FALSE(FileExists(L"Pasta.exe"));
  EXPECT_FALSE(FileExists(L"Outro.exe"));
  EXPECT_FALSE(FileExists(L"nao\\existe\\Gestao_Quorvenda.exe"));
  EXPECT_FALSE(FileExists(L""));
}
