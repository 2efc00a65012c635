// Layout texts: every item, either case, blanks, optional commas, groups,
// the reversion point, invalid texts, and hostile texts that must never crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

using namespace textfields;

namespace {

std::string describe(const LayoutItem& it) {
    static const char* names[] = {"I", "F", "E", "D", "G", "A", "L", "X", "T", "TL", "TR", "/", "lit", "(", ")", ":"};
    std::string s = names[it.kind];
    s += " w" + std::to_string(it.w) + " d" + std::to_string(it.d) + " e" + std::to_string(it.e);
    if (it.has_d) s += " hd";
    if (it.repeat != 1) s += " r" + std::to_string(it.repeat);
    if (it.kind == LayoutItem::Literal) s += " [" + it.text + "]";
    return s;
}

std::string describe(const Layout& l) {
    std::string s;
    for (const auto& it : l.items()) s += describe(it) + "; ";
    return s;
}

std::string parsed(std::string_view text) {
    auto l = Layout::try_parse(text);
    return l ? describe(*l) : "invalid";
}

}  // namespace

TEST(LayoutParse, EveryItem) {
    auto l = Layout::try_parse(
        "(I5,I5.3,F10.3,E14.6,E12.4E3,D24.15,G14.6,G12.4E3,A,A10,L2,3X,TR4,TL2,T10,/,'it''s',\"q\"\"\",5Ha,b c,"
        "3I2,2(I2,A1))");
    ASSERT_TRUE(l);
    const auto& it = l->items();
    ASSERT_EQ(it.size(), 24u) << describe(*l);
    using K = LayoutItem;
    EXPECT_EQ(it[0].kind, K::I); EXPECT_EQ(it[0].w, 5); EXPECT_FALSE(it[0].has_d);
    EXPECT_EQ(it[1].kind, K::I); EXPECT_EQ(it[1].w, 5); EXPECT_EQ(it[1].d, 3); EXPECT_TRUE(it[1].has_d);
    EXPECT_EQ(it[2].kind, K::F); EXPECT_EQ(it[2].w, 10); EXPECT_EQ(it[2].d, 3);
    EXPECT_EQ(it[3].kind, K::E); EXPECT_EQ(it[3].w, 14); EXPECT_EQ(it[3].d, 6); EXPECT_EQ(it[3].e, 0);
    EXPECT_EQ(it[4].kind, K::E); EXPECT_EQ(it[4].w, 12); EXPECT_EQ(it[4].d, 4); EXPECT_EQ(it[4].e, 3);
    EXPECT_EQ(it[5].kind, K::D); EXPECT_EQ(it[5].w, 24); EXPECT_EQ(it[5].d, 15);
    EXPECT_EQ(it[6].kind, K::G); EXPECT_EQ(it[6].w, 14); EXPECT_EQ(it[6].d, 6);
    EXPECT_EQ(it[7].kind, K::G); EXPECT_EQ(it[7].e, 3);
    EXPECT_EQ(it[8].kind, K::A); EXPECT_FALSE(it[8].has_d);
    EXPECT_EQ(it[9].kind, K::A); EXPECT_EQ(it[9].w, 10); EXPECT_TRUE(it[9].has_d);
    EXPECT_EQ(it[10].kind, K::L); EXPECT_EQ(it[10].w, 2);
    EXPECT_EQ(it[11].kind, K::X); EXPECT_EQ(it[11].w, 3);
    EXPECT_EQ(it[12].kind, K::TR); EXPECT_EQ(it[12].w, 4);
    EXPECT_EQ(it[13].kind, K::TL); EXPECT_EQ(it[13].w, 2);
    EXPECT_EQ(it[14].kind, K::T); EXPECT_EQ(it[14].w, 10);
    EXPECT_EQ(it[15].kind, K::Slash);
    EXPECT_EQ(it[16].kind, K::Literal); EXPECT_EQ(it[16].text, "it's");
    EXPECT_EQ(it[17].kind, K::Literal); EXPECT_EQ(it[17].text, "q\"");
    EXPECT_EQ(it[18].kind, K::Literal); EXPECT_EQ(it[18].text, "a,b c");   // nH takes n raw characters
    EXPECT_EQ(it[19].kind, K::I); EXPECT_EQ(it[19].repeat, 3);
    EXPECT_EQ(it[20].kind, K::GroupOpen); EXPECT_EQ(it[20].repeat, 2); EXPECT_EQ(it[20].match, 23);
    EXPECT_EQ(it[23].kind, K::GroupClose); EXPECT_EQ(it[23].match, 20);
    EXPECT_EQ(l->reversion(), 20);
    EXPECT_TRUE(l->has_data_items());
}

TEST(LayoutParse, CaseBlanksAndOptionalCommas) {
    struct C { const char* a; const char* b; } same[] = {
        {"(i5,f10.3,e12.4e3,g9.2e2,d14.6,a10,l1,tr2,tl1,t5,3x)", "(I5,F10.3,E12.4E3,G9.2E2,D14.6,A10,L1,TR2,TL1,T5,3X)"},
        {"( I 5 , F 1 0 . 3 , 3 ( A 2 ) , T R 2 , E 1 2 . 4 E 3 )", "(I5,F10.3,3(A2),TR2,E12.4E3)"},
        {" (I5) ", "(I5)"},
        {"(I3 2(I2))", "(I32,(I2))"},   // blanks are ignored, also inside numbers
        {"(I2/I3)", "(I2,/,I3)"},
        {"(I2//I3)", "(I2,/,/,I3)"},
        {"(2(I2)I3)", "(2(I2),I3)"},
        {"('a'2(I1))", "('a',2(I1))"},
        {"(I2'x'I3)", "(I2,'x',I3)"},
        {"(I2,2Hab I3)", "(I2,2Hab,I3)"},
        {"(A,'|'/)", "(A,'|',/)"},
        {"(2(2(I1)))", "(2(2(I1)))"},
    };
    for (const auto& c : same) {
        EXPECT_NE(parsed(c.a), "invalid") << c.a;
        EXPECT_EQ(parsed(c.a), parsed(c.b)) << c.a << " vs " << c.b;
    }
    // Blanks inside literals are kept.
    auto l = Layout::try_parse("(' a  b ')");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->items()[0].text, " a  b ");
}

TEST(LayoutParse, ReversionPoint) {
    struct C { const char* text; int rev; } cs[] = {
        {"(I2,I3)", 0},
        {"(I2,2(I3),I4)", 1},
        {"(I1,2(I2,3(I3)),I4)", 1},       // the inner group is not a top-level one
        {"(2(I1),A,3(I2),F4.1)", 4},      // the last of two top-level groups
    };
    for (const auto& c : cs) {
        auto l = Layout::try_parse(c.text);
        ASSERT_TRUE(l) << c.text;
        EXPECT_EQ(l->reversion(), c.rev) << c.text << ": " << describe(*l);
        EXPECT_EQ(l->items()[static_cast<size_t>(c.rev)].kind,
                  c.rev == 0 ? l->items()[0].kind : LayoutItem::GroupOpen);
    }
    // Reversion restarts the last group with its repeat count.
    const std::vector<int> v{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(format(Layout::parse("(I1,2(I2))"), std::span<const int>(v)), "1 2 3\n 4 5\n 6 7\n 8");
    EXPECT_FALSE(Layout::parse("('title')").has_data_items());
}

TEST(LayoutParse, InvalidTexts) {
    const char* bad[] = {
        "", "   ", "I5", "(I5", "I5)", "(I5))", "(I5)x", "((I5)", "(,I5)", "(I5,,I2)", "(Q5)", "(I)", "(F10)",
        "(F10.)", "(E14.6E)", "(.5)", "(I5.)", "('abc)", "(\"abc)", "(5Hab)", "(0I5)", "(A0)", "(I5.6)",
        "(T)", "(TL)", "(99999999999999999999I5)", "(I999999999)", "(2147483648(I1))", "(F10.3.2)", "(I-5)",
        "(+I5)", "(*)", "(I5;I3)", "(BZ,I5)", "(SP,I5)", "(P)", "(Ia)", "(3'x')",
    };
    for (const char* s : bad) {
        std::string why;
        EXPECT_FALSE(Layout::try_parse(s, &why)) << "[" << s << "] parsed as " << parsed(s);
    }
    // Nesting deeper than any layout needs is refused, not followed.
    const std::string deep = std::string(200, '(') + "I1" + std::string(200, ')');
    EXPECT_FALSE(Layout::try_parse(deep));
}

namespace {

// Layout texts no one would write: random characters of the layout alphabet,
// mutations of real layouts, every byte value, very long and deeply nested texts.
std::vector<std::string> hostile_texts() {
    std::vector<std::string> out;
    std::mt19937 rng(20240611);
    const std::string alphabet = "()IFEDGALXTRH/'\",.0123456789 :$PBNSZitx*-+\t";
    const char* seeds[] = {"(A29,F10.3,3E14.5)", "(I2,2(I3,'x'),4HabcD,T5,TL2,TR1,/)",
                           "(1X,A,E12.4E3,G10.3,D14.6,L2,I4.2)", "(100000(100000(100000X)),I1)",
                           "(72A1)", "(3(2(I1,:,'-')))", "(BN,I5,SS,F4.1)"};
    for (const char* s : seeds) out.emplace_back(s);
    for (int n = 0; n < 300; ++n) {
        char buf[32];
        size_t m = 0;
        const int len = static_cast<int>(rng() % 24);
        if (rng() % 2) buf[m++] = '(';
        for (int k = 0; k < len; ++k) buf[m++] = alphabet[rng() % alphabet.size()];
        if (rng() % 2) buf[m++] = ')';
        out.emplace_back(buf, m);
    }
    for (int n = 0; n < 300; ++n) {
        std::string s(std::string_view(seeds[rng() % (sizeof seeds / sizeof seeds[0])]));
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits && !s.empty(); ++k) {
            const size_t at = rng() % s.size();
            switch (rng() % 3) {
            case 0: s.erase(at, 1); break;
            case 1: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            default: s[at] = alphabet[rng() % alphabet.size()]; break;
            }
        }
        out.push_back(s);
    }
    std::string bytes = "(";
    for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
    out.push_back(bytes);
    out.push_back(std::string(100000, '('));
    std::string slashes(50002, '/');
    slashes.front() = '(';
    slashes.back() = ')';
    out.push_back(slashes);
    std::string nines(100004, '9');
    nines.front() = '(';
    nines.replace(nines.size() - 3, 3, "I1)");
    out.push_back(nines);
    std::string many = "(";
    for (int k = 0; k < 5000; ++k) many += "I1,";
    many += "I1)";
    out.push_back(many);
    out.push_back("(SI5)");
    out.push_back("(BNI5)");
    out.push_back("(SS I5)");
    return out;
}

// Parses a text and, when it is a layout, applies it: whatever it holds, the
// write and the read end normally or with a format error, never with a crash
// or a runaway loop.
void exercise(const std::string& text) {
    auto l = Layout::try_parse(text);
    if (!l) return;
    const std::vector<float> fv{1.5f, -2.25f, 1e30f, 0.0f};
    const std::vector<int> iv{1, -20, 300};
    try { (void)format(*l, std::span<const float>(fv), 7, "txt"); } catch (const ProcessExit&) {}
    try { (void)format(*l, std::span<const int>(iv)); } catch (const ProcessExit&) {}
    try { (void)format(*l); } catch (const ProcessExit&) {}
    FixedText t(8), u(3);
    float f = 0;
    int i = 0;
    (void)try_read_text("12 3.5e1 abcdef ghi", *l, i, f, t, u);
    (void)try_read_text("", *l, t, f);
    FixedText small(16);
    try { (void)try_write_text(small, *l, 1.0f, 2); } catch (const ProcessExit&) {}
}

}  // namespace

TEST(LayoutParse, HostileTextsNeverCrash) {
    throw_on_exit();
    set_quiet_exit(true);
    for (const char* s : {"(SI5)", "(BNI5)", "(SS I5)", "(S)", "(BN)", "(2(S)I5)"}) exercise(s);
    for (const std::string& s : hostile_texts()) exercise(s);
    set_quiet_exit(false);
    SUCCEED();
}
