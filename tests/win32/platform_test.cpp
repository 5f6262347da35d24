// The framework's pieces that need no window: CString, the filter form of
// the file dialog, message maps and the module state.
#include <gtest/gtest.h>
#include <mbctype.h>

#include <cstring>
#include <string>

#include "framework.h"

namespace {

// Runs a test body with another multibyte code page and restores it.
class CodePage {
 public:
  explicit CodePage(int cp) : m_saved(_getmbcp()), m_ok(_setmbcp(cp) == 0) {}
  ~CodePage() { _setmbcp(m_saved); }
  bool ok() const { return m_ok; }

 private:
  int m_saved;
  bool m_ok;
};

TEST(ModuleState, MultibyteCodePageIsTheAnsiCodePage) {
  EXPECT_EQ(_getmbcp(), static_cast<int>(GetACP()));
  EXPECT_EQ(AfxGetModuleState()->m_dwVersion, 0x0600u);
  EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCE(102), RT_DIALOG), GetModuleHandleA(nullptr));
}

// --- CString --------------------------------------------------------------

struct CutCase {
  const char* text;
  int count;
  const char* left;
  const char* right;
};

class CStringCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(CStringCut, LeftAndRightCountBytes) {
  const CutCase& c = GetParam();
  const CString s(c.text);
  EXPECT_STREQ(s.Left(c.count), c.left);
  EXPECT_STREQ(s.Right(c.count), c.right);
  EXPECT_STREQ(s, c.text);  // the original is untouched
}

INSTANTIATE_TEST_SUITE_P(
    Table, CStringCut,
    ::testing::Values(CutCase{"Game.nds", 4, "Game", ".nds"}, CutCase{"Game.nds", 0, "", ""},
                      CutCase{"Game.nds", 8, "Game.nds", "Game.nds"},
                      CutCase{"Game.nds", 20, "Game.nds", "Game.nds"},
                      CutCase{"Game.nds", -3, "", ""}, CutCase{"", 4, "", ""},
                      CutCase{"a.n", 4, "a.n", "a.n"},
                      // A double-byte character counts as two bytes.
                      CutCase{"\x82\xA0\x82\xA2.nds", 6, "\x82\xA0\x82\xA2.n", "\x82\xA2.nds"}));

TEST(CString, LengthIsInBytes) {
  EXPECT_EQ(CString("").GetLength(), 0);
  EXPECT_EQ(CString("C:\\roms\\Game.nds").GetLength(), 16);
  EXPECT_EQ(CString("\x82\xA0\x82\xA2").GetLength(), 4);
  EXPECT_EQ(CString().GetLength(), 0);
  EXPECT_EQ(CString(nullptr).GetLength(), 0);
}

struct UpperCase {
  const char* text;
  const char* upper;
};

class CStringMakeUpper : public ::testing::TestWithParam<UpperCase> {};

TEST_P(CStringMakeUpper, MapsLettersOnly) {
  CString s(GetParam().text);
  s.MakeUpper();
  EXPECT_STREQ(s, GetParam().upper);
}

INSTANTIATE_TEST_SUITE_P(Table, CStringMakeUpper,
                         ::testing::Values(UpperCase{"c:\\roms\\my game.nDs", "C:\\ROMS\\MY GAME.NDS"},
                                           UpperCase{".ids", ".IDS"}, UpperCase{"", ""},
                                           UpperCase{"ABC_123-[]", "ABC_123-[]"}));

TEST(CString, MakeUpperKeepsDoubleByteCharactersWhole) {
  // In code page 932, 0x82 0x61 is one character whose second byte happens
  // to be the code of 'a': a byte-wise mapping would change it.
  CodePage cp(932);
  if (!cp.ok()) GTEST_SKIP() << "code page 932 not available";
  CString s("x\x82\x61y.nds");
  s.MakeUpper();
  EXPECT_STREQ(s, "X\x82\x61Y.NDS");
}

struct TrimCase {
  const char* text;
  const char* left;   // after TrimLeft
  const char* both;   // after TrimLeft then TrimRight
};

class CStringTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(CStringTrim, StripsWhiteSpaceAtTheEnds) {
  const TrimCase& c = GetParam();
  CString s(c.text);
  s.TrimLeft();
  EXPECT_STREQ(s, c.left);
  s.TrimRight();
  EXPECT_STREQ(s, c.both);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CStringTrim,
    ::testing::Values(TrimCase{"  C:\\My Roms\\a b.nds  ", "C:\\My Roms\\a b.nds  ", "C:\\My Roms\\a b.nds"},
                      TrimCase{"\t\r\n\v\fx\t\r\n\v\f", "x\t\r\n\v\f", "x"},
                      TrimCase{"   ", "", ""}, TrimCase{"", "", ""},
                      TrimCase{"x", "x", "x"}, TrimCase{"a  b", "a  b", "a  b"},
                      // Bytes above 0x7F are not white space.
                      TrimCase{"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}));

TEST(CString, TrimRightStepsOverDoubleByteCharacters) {
  CodePage cp(932);
  if (!cp.ok()) GTEST_SKIP() << "code page 932 not available";
  CString s(" \x81\x40x\x83\x5C ");  // ideographic space, x, a character ending in 0x5C
  s.TrimLeft();
  s.TrimRight();
  EXPECT_STREQ(s, "\x81\x40x\x83\x5C");
}

TEST(CString, Concatenates) {
  const CString path("C:\\in.nds");
  const CString text = "Read file [ " + path + " ] failure!";
  EXPECT_STREQ(text, "Read file [ C:\\in.nds ] failure!");
  CString s;
  s += "a";
  s += CString("b");
  EXPECT_STREQ(s, "ab");
  CString copy = path;
  copy.MakeUpper();
  EXPECT_STREQ(path, "C:\\in.nds");  // copies are independent
}

TEST(CString, BufferAccess) {
  CString s("old");
  char* p = s.GetBuffer(10);
  std::strcpy(p, "new text");
  s.ReleaseBuffer();
  EXPECT_STREQ(s, "new text");
  EXPECT_EQ(s.GetLength(), 8);
}

// --- Filter texts ---------------------------------------------------------

// A string literal with its embedded NULs (all but the terminating one).
template <std::size_t N>
std::string Nuls(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct FilterCase {
  const char* bars;
  std::string list;
};

class FilterList : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterList, BarsBecomeNulsAndTheListEndsInTwo) {
  EXPECT_EQ(AfxMakeFilterList(GetParam().bars), GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterList,
    ::testing::Values(
        FilterCase{"NDS ROM Files (*.nds)|*.nds|IDS ROM Files (*.ids)|*.ids|",
                   Nuls("NDS ROM Files (*.nds)\0*.nds\0IDS ROM Files (*.ids)\0*.ids\0\0")},
        FilterCase{"All|*.*", Nuls("All\0*.*\0\0")},  // no final bar
        FilterCase{"", std::string()}, FilterCase{nullptr, std::string()}));

TEST(FilterListMultibyte, ABarInsideADoubleByteCharacterStays) {
  CodePage cp(932);
  if (!cp.ok()) GTEST_SKIP() << "code page 932 not available";
  // 0x83 0x7C is one character whose second byte is the code of '|'.
  EXPECT_EQ(AfxMakeFilterList("\x83\x7C|*.x|"), Nuls("\x83\x7C\0*.x\0\0"));
}

// --- Message maps ---------------------------------------------------------

class CBaseTarget : public CCmdTarget {
 public:
  std::string log;
  afx_msg void OnOne() { log += "base-one "; }
  afx_msg void OnTwo() { log += "base-two "; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseTarget, CCmdTarget)
  ON_COMMAND(1, &CBaseTarget::OnOne)
  ON_COMMAND(2, &CBaseTarget::OnTwo)
END_MESSAGE_MAP()

class CDerivedTarget : public CBaseTarget {
 public:
  afx_msg void OnTwoHere() { log += "derived-two "; }
  afx_msg void OnClicked() { log += "clicked "; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDerivedTarget, CBaseTarget)
  ON_COMMAND(2, &CDerivedTarget::OnTwoHere)
  ON_BN_CLICKED(7, &CDerivedTarget::OnClicked)
  ON_COMMAND(ID_HELP, &CBaseTarget::OnOne)
END_MESSAGE_MAP()

TEST(MessageMap, DerivedEntriesComeFirstAndTheBaseMapIsChained) {
  CDerivedTarget t;
  EXPECT_TRUE(t.OnCmdMsg(1, 0));             // only in the base map
  EXPECT_TRUE(t.OnCmdMsg(2, 0));             // in both: the derived entry wins
  EXPECT_TRUE(t.OnCmdMsg(7, BN_CLICKED));
  EXPECT_FALSE(t.OnCmdMsg(7, BN_DOUBLECLICKED));  // other notification codes do not match
  EXPECT_FALSE(t.OnCmdMsg(8, 0));            // not mapped anywhere
  EXPECT_TRUE(t.OnCmdMsg(ID_HELP, 0));
  EXPECT_FALSE(t.OnCmdMsg(ID_HELP + 1, 0));  // a single identifier, not a range
  EXPECT_EQ(t.log, "base-one derived-two clicked base-one ");

  CBaseTarget b;
  EXPECT_TRUE(b.OnCmdMsg(2, 0));
  EXPECT_FALSE(b.OnCmdMsg(7, BN_CLICKED));
  EXPECT_EQ(b.log, "base-two ");
}

}  // namespace
