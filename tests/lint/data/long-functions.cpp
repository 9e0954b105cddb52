// Fixture of the function-length check: two functions over 80 lines, the rest short.
#include <functional>
namespace demo {
namespace {
struct NotAFunction { // a long type of short methods is no long function
    int shortOne0() const { return 0; }
    int shortOne1() const { return 1; }
    int shortOne2() const { return 2; }
    int shortOne3() const { return 3; }
    int shortOne4() const { return 4; }
    int shortOne5() const { return 5; }
    int shortOne6() const { return 6; }
    int shortOne7() const { return 7; }
    int shortOne8() const { return 8; }
    int shortOne9() const { return 9; }
    int shortOne10() const { return 10; }
    int shortOne11() const { return 11; }
    int shortOne12() const { return 12; }
    int shortOne13() const { return 13; }
    int shortOne14() const { return 14; }
    int shortOne15() const { return 15; }
    int shortOne16() const { return 16; }
    int shortOne17() const { return 17; }
    int shortOne18() const { return 18; }
    int shortOne19() const { return 19; }
    int shortOne20() const { return 20; }
    int shortOne21() const { return 21; }
    int shortOne22() const { return 22; }
    int shortOne23() const { return 23; }
    int shortOne24() const { return 24; }
    int shortOne25() const { return 25; }
    int shortOne26() const { return 26; }
    int shortOne27() const { return 27; }
    int shortOne28() const { return 28; }
    int shortOne29() const { return 29; }
    int shortOne30() const { return 30; }
    int shortOne31() const { return 31; }
    int shortOne32() const { return 32; }
    int shortOne33() const { return 33; }
    int shortOne34() const { return 34; }
    int shortOne35() const { return 35; }
    int shortOne36() const { return 36; }
    int shortOne37() const { return 37; }
    int shortOne38() const { return 38; }
    int shortOne39() const { return 39; }
};
} // namespace
int tooLong(int x) {
    auto step = [&](int k) {
        x += k * 0;  // "a string with } and { in it"
        x += k * 1;  // "a string with } and { in it"
        x += k * 2;  // "a string with } and { in it"
        x += k * 3;  // "a string with } and { in it"
        x += k * 4;  // "a string with } and { in it"
        x += k * 5;  // "a string with } and { in it"
        x += k * 6;  // "a string with } and { in it"
        x += k * 7;  // "a string with } and { in it"
        x += k * 8;  // "a string with } and { in it"
        x += k * 9;  // "a string with } and { in it"
        x += k * 10; // "a string with } and { in it"
        x += k * 11; // "a string with } and { in it"
        x += k * 12; // "a string with } and { in it"
        x += k * 13; // "a string with } and { in it"
        x += k * 14; // "a string with } and { in it"
        x += k * 15; // "a string with } and { in it"
        x += k * 16; // "a string with } and { in it"
        x += k * 17; // "a string with } and { in it"
        x += k * 18; // "a string with } and { in it"
        x += k * 19; // "a string with } and { in it"
        x += k * 20; // "a string with } and { in it"
        x += k * 21; // "a string with } and { in it"
        x += k * 22; // "a string with } and { in it"
        x += k * 23; // "a string with } and { in it"
        x += k * 24; // "a string with } and { in it"
        x += k * 25; // "a string with } and { in it"
        x += k * 26; // "a string with } and { in it"
        x += k * 27; // "a string with } and { in it"
        x += k * 28; // "a string with } and { in it"
        x += k * 29; // "a string with } and { in it"
        x += k * 30; // "a string with } and { in it"
        x += k * 31; // "a string with } and { in it"
        x += k * 32; // "a string with } and { in it"
        x += k * 33; // "a string with } and { in it"
        x += k * 34; // "a string with } and { in it"
        x += k * 35; // "a string with } and { in it"
        x += k * 36; // "a string with } and { in it"
        x += k * 37; // "a string with } and { in it"
        x += k * 38; // "a string with } and { in it"
        x += k * 39; // "a string with } and { in it"
        x += k * 40; // "a string with } and { in it"
        x += k * 41; // "a string with } and { in it"
        x += k * 42; // "a string with } and { in it"
        x += k * 43; // "a string with } and { in it"
        x += k * 44; // "a string with } and { in it"
        x += k * 45; // "a string with } and { in it"
        x += k * 46; // "a string with } and { in it"
        x += k * 47; // "a string with } and { in it"
        x += k * 48; // "a string with } and { in it"
        x += k * 49; // "a string with } and { in it"
        x += k * 50; // "a string with } and { in it"
        x += k * 51; // "a string with } and { in it"
        x += k * 52; // "a string with } and { in it"
        x += k * 53; // "a string with } and { in it"
        x += k * 54; // "a string with } and { in it"
        x += k * 55; // "a string with } and { in it"
        x += k * 56; // "a string with } and { in it"
        x += k * 57; // "a string with } and { in it"
        x += k * 58; // "a string with } and { in it"
        x += k * 59; // "a string with } and { in it"
        x += k * 60; // "a string with } and { in it"
        x += k * 61; // "a string with } and { in it"
        x += k * 62; // "a string with } and { in it"
        x += k * 63; // "a string with } and { in it"
        x += k * 64; // "a string with } and { in it"
        x += k * 65; // "a string with } and { in it"
        x += k * 66; // "a string with } and { in it"
        x += k * 67; // "a string with } and { in it"
        x += k * 68; // "a string with } and { in it"
        x += k * 69; // "a string with } and { in it"
        x += k * 70; // "a string with } and { in it"
        x += k * 71; // "a string with } and { in it"
        x += k * 72; // "a string with } and { in it"
        x += k * 73; // "a string with } and { in it"
        x += k * 74; // "a string with } and { in it"
        x += k * 75; // "a string with } and { in it"
        x += k * 76; // "a string with } and { in it"
        x += k * 77; // "a string with } and { in it"
        x += k * 78; // "a string with } and { in it"
        x += k * 79; // "a string with } and { in it"
    };
    for (int i = 0; i < 3; ++i) {
        step(i);
    }
    return x;
}
class Holder {
public:
    void inlineLong() {
        m_v += 0;
        m_v += 1;
        m_v += 2;
        m_v += 3;
        m_v += 4;
        m_v += 5;
        m_v += 6;
        m_v += 7;
        m_v += 8;
        m_v += 9;
        m_v += 10;
        m_v += 11;
        m_v += 12;
        m_v += 13;
        m_v += 14;
        m_v += 15;
        m_v += 16;
        m_v += 17;
        m_v += 18;
        m_v += 19;
        m_v += 20;
        m_v += 21;
        m_v += 22;
        m_v += 23;
        m_v += 24;
        m_v += 25;
        m_v += 26;
        m_v += 27;
        m_v += 28;
        m_v += 29;
        m_v += 30;
        m_v += 31;
        m_v += 32;
        m_v += 33;
        m_v += 34;
        m_v += 35;
        m_v += 36;
        m_v += 37;
        m_v += 38;
        m_v += 39;
        m_v += 40;
        m_v += 41;
        m_v += 42;
        m_v += 43;
        m_v += 44;
        m_v += 45;
        m_v += 46;
        m_v += 47;
        m_v += 48;
        m_v += 49;
        m_v += 50;
        m_v += 51;
        m_v += 52;
        m_v += 53;
        m_v += 54;
        m_v += 55;
        m_v += 56;
        m_v += 57;
        m_v += 58;
        m_v += 59;
        m_v += 60;
        m_v += 61;
        m_v += 62;
        m_v += 63;
        m_v += 64;
        m_v += 65;
        m_v += 66;
        m_v += 67;
        m_v += 68;
        m_v += 69;
        m_v += 70;
        m_v += 71;
        m_v += 72;
        m_v += 73;
        m_v += 74;
        m_v += 75;
        m_v += 76;
        m_v += 77;
        m_v += 78;
        m_v += 79;
        m_v += 80;
        m_v += 81;
        m_v += 82;
        m_v += 83;
        m_v += 84;
    }
    int shortTwo() const { return m_v; }

private:
    int m_v = 0;
};
int shortThree() {
    /* a comment { that opens
       and closes } */
    return 3;
}
} // namespace demo
