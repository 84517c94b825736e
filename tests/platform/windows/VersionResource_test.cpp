// The version data of Vintrel.exe read back field by field, and GetFileVersionText over small
// programs whose version data each hold one case (versions/*.rc), all under Wine.
//   VersionResource_test.exe VINTREL_EXE [gtest options]
// The fixtures sit beside this program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SystemServices.h"

namespace {

std::wstring gVintrelExe;

std::string Beside(const std::string& name) {
  char self[MAX_PATH * 4] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string folder(self);
  folder.resize(folder.find_last_of("\\/") + 1);
  return folder + name;
}

// One node of the version tree as the file stores it: length, value length, type, key,
// value and children, each aligned to 4 bytes from the start of the data.
struct Node {
  std::wstring Key;
  std::vector<std::uint8_t> Value;  // as stored; text values in UTF-16
  bool IsText = false;
  std::vector<Node> Children;
};

std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Parses the node at offset; false when the data do not hold one whole.
bool ParseNode(const std::uint8_t* data, std::size_t size, std::size_t offset, Node& node) {
  if (offset + 6 > size) return false;
  const std::size_t length = Word(data + offset);
  const std::size_t valueLength = Word(data + offset + 2);
  node.IsText = Word(data + offset + 4) == 1;
  const std::size_t end = offset + length;
  if (length < 6 || end > size) return false;
  std::size_t at = offset + 6;
  for (; at + 1 < end && Word(data + at) != 0; at += 2) node.Key += static_cast<wchar_t>(Word(data + at));
  at = Align4(at + 2);
  const std::size_t valueBytes = valueLength * (node.IsText ? 2 : 1);
  if (at + valueBytes > end) return false;
  node.Value.assign(data + at, data + at + valueBytes);
  for (at = Align4(at + valueBytes); at < end;) {
    Node child;
    if (!ParseNode(data, end, at, child)) return false;
    at = Align4(at + Word(data + at));
    node.Children.push_back(std::move(child));
  }
  return true;
}

std::wstring TextOf(const Node& node) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < node.Value.size(); i += 2) {
    const wchar_t c = static_cast<wchar_t>(Word(node.Value.data() + i));
    if (c == 0) break;
    text += c;
  }
  return text;
}

const Node* Child(const Node& node, const std::wstring& key) {
  for (const Node& child : node.Children) {
    if (child.Key == key) return &child;
  }
  return nullptr;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

TEST(VintrelVersionResource, IsResourceOneInRussianOnly) {
  const HMODULE module = LoadLibraryExW(gVintrelExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << "cannot open " << GetLastError();
  std::vector<WORD> languages;
  EnumResourceLanguagesW(module, MAKEINTRESOURCEW(16) /*RT_VERSION*/, MAKEINTRESOURCEW(1), CollectLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, std::vector<WORD>{0x0419});
  FreeLibrary(module);
}

TEST(VintrelVersionResource, ReadsBackFieldByField) {
  const HMODULE module = LoadLibraryExW(gVintrelExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), 0x0419);
  ASSERT_NE(found, nullptr);
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
  const std::size_t size = SizeofResource(module, found);
  Node root;
  ASSERT_TRUE(ParseNode(data, size, 0, root));
  FreeLibrary(module);

  EXPECT_EQ(root.Key, L"VS_VERSION_INFO");
  ASSERT_EQ(root.Value.size(), 52u);  // the fixed part: thirteen 32-bit words
  std::uint32_t fixed[13];
  std::memcpy(fixed, root.Value.data(), sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);  // signature
  EXPECT_EQ(fixed[2], 0x00010000u);  // file version 1.0
  EXPECT_EQ(fixed[3], 0x0001000Au);  //   .1.10
  EXPECT_EQ(fixed[4], 0x00010000u);  // product version 1.0
  EXPECT_EQ(fixed[5], 0x0001000Au);  //   .1.10
  EXPECT_EQ(fixed[6], 0x3Fu);        // flags mask
  EXPECT_EQ(fixed[7], 0u);           // flags
  EXPECT_EQ(fixed[8], 4u);           // 32-bit Windows
  EXPECT_EQ(fixed[9], 1u);           // application
  EXPECT_EQ(fixed[10], 0u);          // subtype
  EXPECT_EQ(fixed[11], 0u);          // date
  EXPECT_EQ(fixed[12], 0u);

  ASSERT_EQ(root.Children.size(), 2u);
  const Node* strings = Child(root, L"StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->Children.size(), 1u);
  EXPECT_EQ(strings->Children[0].Key, L"041904E3");
  std::map<std::wstring, std::wstring> table;
  for (const Node& entry : strings->Children[0].Children) {
    EXPECT_TRUE(entry.IsText || entry.Value.empty());
    EXPECT_TRUE(table.emplace(entry.Key, TextOf(entry)).second) << "twice: " << entry.Key.size();
  }
  const std::map<std::wstring, std::wstring> expected{
      {L"CompanyName", L"Vintrel project"},
      {L"FileDescription", L"Vintrel"},
      {L"FileVersion", L"1.0.1.10"},
      {L"InternalName", L"Vintrel"},
      {L"LegalCopyright", L"Copyright (C) 2026 the Vintrel developers. GPL-3.0-or-later"},
      {L"LegalTrademarks", L""},
      {L"OriginalFilename", L""},
      {L"ProductName", L"Vintrel"},
      {L"ProductVersion", L"1.0.0.0"},
      {L"Comments", L""},
  };
  EXPECT_EQ(table, expected);

  const Node* variables = Child(root, L"VarFileInfo");
  ASSERT_NE(variables, nullptr);
  ASSERT_EQ(variables->Children.size(), 1u);
  EXPECT_EQ(variables->Children[0].Key, L"Translation");
  EXPECT_EQ(variables->Children[0].Value, (std::vector<std::uint8_t>{0x19, 0x04, 0xE3, 0x04}));
}

// What the caption shows, through the same routine the window uses.
TEST(VintrelVersionResource, CaptionTextIsTheFileVersion) {
  char path[MAX_PATH * 4] = {};
  WideCharToMultiByte(CP_UTF8, 0, gVintrelExe.c_str(), -1, path, sizeof path, nullptr, nullptr);
  EXPECT_EQ(vintrel::GetFileVersionText(path), "1.0.1.10");
}

TEST(GetFileVersionText, FirstTranslationOnly) {
  struct Case {
    const char* File;
    const char* Expected;
  };
  const Case cases[] = {
      {"version_FirstPairLacksFileVersion.exe", ""},
      {"version_NoTranslationList.exe", ""},
      {"version_EnglishFirstRussianTable.exe", ""},
      {"version_EnglishFirstEnglishTable.exe", "4.0.0.1"},
      {"version_TextBeyondNumbers.exe", "1.0.1.10 beta (rc 2)"},
      {"version_None.exe", ""},      // no version resource at all
      {"version_NotThere.exe", ""},  // no such file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vintrel::GetFileVersionText(Beside(c.File)), c.Expected) << c.File;
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: VersionResource_test VINTREL_EXE [gtest options]\n");
    return 2;
  }
  wchar_t wide[MAX_PATH * 4] = {};
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, wide, MAX_PATH * 4);
  gVintrelExe = wide;
  return RUN_ALL_TESTS();
}
