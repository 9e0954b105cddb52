// The shipped language files against the keys the program looks up: the keys written in the
// sources (every LookupText/FormatText with a literal section and key), the keys the windows ask
// for while they are built and translated (captions looked up by control name), and the keys the
// code puts together from numbers (state texts, colours, device messages).
#include "PlantWindow.h"

#include "AlarmWindow.h"
#include "CellStatus.h"
#include "ConfigDialog.h"
#include "DeviceDialogs.h"
#include "GraphPage.h"
#include "GraphicWindow.h"
#include "PassWdDlg.h"
#include "RowCellEdit.h"
#include "RowCellsStart.h"
#include "RowDataWindow.h"
#include "RowForm.h"
#include "StatusDialog.h"

#include "GraphCurves.h"
#include "StringTools.h"
#include "TextLookupLog.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace oxv::ui::test {
namespace {

namespace fs = std::filesystem;

// Checks the shipped language files against the look-up keys that the program uses. Three sources
// supply TKey records: a text scan of the source tree, a recording made while windows are built
// and filled, and a list of keys composed from numbers. allKeys() joins them into one list without
// duplicates, and one test expects each of those keys in each shipped file. The other test reads
// the files line by line and uses no keys. The section and key fields identify a text, while def
// and where only make a failure message or the dump easier to trace.
struct TKey {
    std::string section, key, def, where;
};

// Works byte by byte, so only single-byte letters change case. The cast to unsigned char is
// required because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A tiny reader of C++ call arguments: adjacent string literals (escapes kept as written, only
// \" and \\ resolved) or one identifier.
class TArgReader {
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the reader. The
    // position may point anywhere in the text, for instance just behind an opening parenthesis.
    TArgReader(const std::string& text, std::size_t pos) : m_t(text), m_p(pos) {}
    void blanks() {
        while (m_p < m_t.size() && std::isspace(static_cast<unsigned char>(m_t[m_p])))
            ++m_p;
    }
    // Returns false without touching out when no quote follows; only blanks have been skipped
    // then, so the caller can try identifier() at the same place. Adjacent literals are joined as
    // the compiler would: "ab" "cd" gives abcd.
    bool literal(std::string& out) {
        blanks();
        if (m_p >= m_t.size() || m_t[m_p] != '"')
            return false;
        out.clear();
        while (m_p < m_t.size() && m_t[m_p] == '"') {
            ++m_p;
            while (m_p < m_t.size() && m_t[m_p] != '"') {
                // An escaped quote must be taken here as a pair, otherwise it would end the
                // literal early. Other escapes stay as two characters, so \n is stored as a
                // backslash and an n.
                if (m_t[m_p] == '\\' && m_p + 1 < m_t.size()) {
                    const char n = m_t[m_p + 1];
                    if (n == '"' || n == '\\')
                        out += n;
                    else
                        out += m_t.substr(m_p, 2);
                    m_p += 2;
                    continue;
                }
                out += m_t[m_p++];
            }
            // Steps over the closing quote, then over blanks and line breaks, so that the loop
            // condition sees the opening quote of a continued literal.
            ++m_p;
            blanks();
        }
        return true;
    }
    // A leading digit is accepted too. That does no harm here, as the caller looks the name up
    // among the constants it has collected and drops unknown ones.
    bool identifier(std::string& out) {
        blanks();
        const std::size_t b = m_p;
        while (m_p < m_t.size() && (std::isalnum(static_cast<unsigned char>(m_t[m_p])) || m_t[m_p] == '_'))
            ++m_p;
        out = m_t.substr(b, m_p - b);
        return !out.empty();
    }
    // Consumes the character only on a match, so a failed test leaves the reader in front of it.
    bool punct(char c) {
        blanks();
        if (m_p < m_t.size() && m_t[m_p] == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        blanks();
        return m_p < m_t.size() && m_t[m_p] == c;
    }

private:
    const std::string& m_t;
    std::size_t m_p;
};

// Every LookupText/FormatText call in the sources whose section (a literal or a constant
// "constexpr const char* kXxx = ...;" of the same file) and key are written out.
std::vector<TKey> sourceKeys() {
    std::vector<TKey> keys;
    const char* folders[] = {"app",    "core",    "drawing", "engine", "instruments", "monitor", "mqtt",
                             "notify", "reports", "rows",    "tools",  "ui",          "usb",     "web"};
    for (const char* folder : folders) {
        // The iterator throws if a folder does not exist, so a renamed source folder fails the
        // test instead of quietly shrinking the list of keys.
        for (const auto& e : fs::recursive_directory_iterator(fs::path(OXV_SOURCE_DIR) / folder)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream buf;
            buf << in.rdbuf();
            const std::string src = buf.str();
            // Filled anew for each file, so constants of the same name in two files cannot be
            // mixed up. It must be complete before the calls are scanned, because a call may name
            // its section through one of them.
            std::map<std::string, std::string> constants;
            for (std::size_t p = src.find("constexpr const char* k"); p != std::string::npos;
                 p = src.find("constexpr const char* k", p + 1)) {
                // The search text ends in the k of the name, but the offset stops before that k,
                // so identifier() reads the whole name.
                TArgReader r(src, p + std::string("constexpr const char* ").size());
                std::string name, value;
                if (r.identifier(name) && r.punct('=') && r.literal(value))
                    constants[name] = value;
            }
            for (const char* fn : {"LookupText(", "FormatText("}) {
                // The search resumes one character after the last hit, not behind the call, so a
                // look-up nested in the arguments of another is found as well.
                for (std::size_t p = src.find(fn); p != std::string::npos; p = src.find(fn, p + 1)) {
                    if (p > 0 && (std::isalnum(static_cast<unsigned char>(src[p - 1])) || src[p - 1] == '_' ||
                                  src[p - 1] == '.' || src[p - 1] == '>'))
                        continue; // a member or another function
                    TArgReader r(src, p + std::string(fn).size());
                    std::string section, key, def;
                    if (!r.literal(section)) {
                        std::string id;
                        if (!r.identifier(id) || constants.count(id) == 0)
                            continue;
                        section = constants[id];
                    }
                    // The key counts only if a comma or closing parenthesis follows its literal. A
                    // key such as "m" + IntToText(k) is followed by a plus sign and is skipped,
                    // since "m" alone is no key; composedKeys() lists such keys in full.
                    if (!r.punct(',') || !r.literal(key) || !(r.peek(',') || r.peek(')')))
                        continue;
                    // The default is optional. If it is not a literal, def stays empty and the key
                    // is still recorded.
                    if (r.punct(','))
                        r.literal(def);
                    keys.push_back({section, key, def, e.path().filename().string()});
                }
            }
        }
    }
    return keys;
}

// Keys the code builds from numbers or tables.
std::vector<TKey> composedKeys() {
    std::vector<TKey> keys;
    for (int k = 1; k <= 12; ++k)
        keys.push_back({"uCells", IntToText(k), "", "cell states"});
    for (int k = 0; k <= 3; ++k)
        keys.push_back({"uCells", "m" + IntToText(k), "", "cell modes"});
    for (int k = 1; k <= 9; ++k)
        keys.push_back({"uRows", IntToText(k), "", "row states"});
    for (int k = 0; k < kColourCount; ++k)
        keys.push_back({"uGraphics", IntToText(k), ColourName(k), "graph colours"});
    for (const char* k : {"ConnectionDown_Device", "ConnectionDown_Case", "ConnectionDown_CO2",
                          "ConnectionUp_Device", "ConnectionUp_Case", "ConnectionUp_CO2"})
        keys.push_back({"uMain", k, "", "device check"});
    // Here the key serves as its own default text.
    for (const char* k : {"window end", "test end"})
        keys.push_back({"Verdicts", k, k, "replicate check"});
    return keys;
}

// A heuristic: true means a typical German letter or word was found, false does not prove that the
// text is English.
bool isGerman(const std::string& text) {
    for (const char* umlaut :
         {"\xC3\xA4", "\xC3\xB6", "\xC3\xBC", "\xC3\x84", "\xC3\x96", "\xC3\x9C", "\xC3\x9F"})
        if (text.find(umlaut) != std::string::npos)
            return true;
    // The added blanks let a word at either end of the text match, so "Und" becomes " und ". Short
    // words are listed with blanks around them, because a bare "und" would also match "hundred";
    // the longer ones may match inside a compound.
    const std::string l = " " + lower(text) + " ";
    for (const char* word : {"lagerung", "analytiker", "beenden", " und ", " der ", " die ", " das ", "zelle",
                             "messreihe", "abbrechen", "speichern", "manomenter"})
        if (l.find(word) != std::string::npos)
            return true;
    return false;
}

class LanguageFilesTest : public PlantWindowTest {
protected:
    // The keys the windows look up while they are built, translated and filled.
    std::vector<TKey> windowKeys() {
        // Recording has to start before the windows below are constructed, because captions are
        // looked up during construction.
        RecordTextLookups(true);
        config().withCO2 = true;
        // A main window built while the look-ups are recorded (the fixture's came before).
        TfrmMain fresh(*host, &prompts);
        fresh.FormPaint();
        TfrmGraphic graphic(
            prompts, [] { return static_cast<const TRow*>(nullptr); }, [] { return TGraphFields{}; });
        window->refreshCellModes();
        window->FormPaint();
        window->graphPage()->GrPageEnter();

        // A row with a few cells: the row dialog, the cell dialog, the start dialog, the status
        // dialogs and the data window over it.
        dialogs.handlers.push_back([&](QDialog& d) {
            auto& dlg = dynamic_cast<TfrmRow&>(d);
            dlg.Row_Name->setText("Language");
            for (int c : {1, 2}) {
                dlg.Row_AvailableCells->setCurrentIndex(dlg.Row_AvailableCells->findText(QString::number(c)));
                // Queued at the front because the cell dialog opens from within this handler, on
                // the click below, and must be answered before any dialog still waiting in the
                // queue.
                dialogs.handlers.push_front(
                    [](QDialog& cd) { dynamic_cast<TfrmRowCellEdit&>(cd).btnOK->click(); });
                dlg.btnRow_AddCell->click();
            }
            dlg.btnOK->click();
        });
        click(*window, "btnNewRow");
        dialogs.handlers.push_back(
            [](QDialog& d) { dynamic_cast<TfrmRowCellsStartDlg&>(d).btnCellStartAll->click(); });
        pageButton("RowsList", 0, "btnStartStopRow");
        run(130);
        TRow* row = onlyRow();
        EXPECT_NE(row, nullptr);
        if (row != nullptr) {
            TfrmCellStatus status(prompts, host->commands());
            status.fill(1);
            TfrmRowStatus rowStatus(host->commands());
            rowStatus.fill(row->UniqueNr);
            TfrmCellStatus_Debug debug(host->commands());
            debug.fill(1);
            TfrmRowData data(prompts);
            data.ShowRow(*row);
            data.showResultsPage();
            window->graphPage()->GrPageEnter();
        }
        TfrmDeviceEdit edit;
        edit.load(host->commands(), 1);
        TfrmDeviceTerminal terminal;
        terminal.setDevice(host->commands(), 1);
        TfrmStatus about;
        about.fill("2.6.4");
        TfrmPassWd password;
        TfrmConfigDlg configDlg(*host, prompts);
        // Replaced before Execute() so that no modal loop waits for a user; 0 is the value of
        // QDialog::Rejected.
        configDlg.runModal = [](QDialog&) { return 0; };
        configDlg.Execute();

        // Recording ends before the result is read, so look-ups made by later code are not added
        // to it.
        RecordTextLookups(false);
        std::vector<TKey> keys;
        for (const auto& l : RecordedTextLookups())
            keys.push_back({l.section, l.key, l.def, "windows"});
        return keys;
    }

    // Every key with the first default seen for it (sections compared as the look-up does).
    std::vector<TKey> allKeys() {
        // The order decides which record survives: for a key found in several places, the one from
        // the sources wins, with its file name and default.
        std::vector<TKey> all = sourceKeys();
        for (auto&& k : windowKeys())
            all.push_back(std::move(k));
        for (auto&& k : composedKeys())
            all.push_back(std::move(k));
        std::vector<TKey> unique;
        std::set<std::string> seen;
        for (TKey& k : all) {
            if (k.key.empty())
                continue;
            // Insert reports true only for the first occurrence. Case is ignored, so "uMain\Key"
            // and "umain\key" count as one, while the surviving record keeps its own spelling.
            if (seen.insert(lower(k.section) + "\\" + lower(k.key)).second)
                unique.push_back(std::move(k));
        }
        return unique;
    }
};

const char* kShipped[] = {"English.Txt", "German.Txt"};

TEST_F(LanguageFilesTest, everyKeyTheProgramLooksUp_isInEveryShippedFile) {
    const std::vector<TKey> keys = allKeys();
    // Guards against an empty pass: if the scan found next to nothing, the loops below would
    // succeed without checking much.
    ASSERT_GT(keys.size(), 300u); // the scan found the program's keys
    // On request, writes the joined list to the named file; the checks below run all the same.
    if (const char* dump = std::getenv("OXV_DUMP_TEXT_KEYS")) {
        std::ofstream out(dump, std::ios::binary);
        for (const TKey& k : keys)
            out << k.section << "\\" << k.key << " := " << k.def << "\t[" << k.where << "]\n";
    }
    for (const char* name : kShipped) {
        SCOPED_TRACE(name);
        const std::string file = std::string(OXV_SOURCE_DIR) + "/lang/" + name;
        ASSERT_TRUE(fs::exists(file)) << file;
        TTexts t;
        const int count = t.LoadTexts(file);
        // The whole file fits the language table (entries beyond it would be dropped silently).
        std::ifstream in(file, std::ios::binary);
        int lines = 0;
        for (std::string l; std::getline(in, l);)
            if (!Trim(l).empty() && l[0] != ';')
                ++lines;
        EXPECT_EQ(count, lines) << "more entries than the language table holds";
        // Passed as the default text, so getting it back means the key is absent. The real default
        // would not do, since a file entry may have exactly that text.
        const std::string missing = "\x01";
        for (const TKey& k : keys)
            EXPECT_NE(t.LookupText(k.section == "*" ? "*" : k.section, k.key, missing), missing)
                << k.section << "\\" << k.key << " := " << k.def << "   (" << k.where << ")";
    }
}

TEST_F(LanguageFilesTest, shippedFiles_haveNoDuplicatesAndTheEnglishOneNoGerman) {
    for (const char* name : kShipped) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(OXV_SOURCE_DIR) + "/lang/" + name, std::ios::binary);
        std::set<std::string> seen;
        for (std::string line; std::getline(in, line);) {
            if (Trim(line).empty() || line[0] == ';')
                continue;
            std::string rest = line;
            // Each Token call takes the part before its separator off rest. After both calls only
            // the text is left, so the German check below does not react to section or key names.
            const std::string section = Token(rest, "\\");
            const std::string key = Token(rest, ":=");
            EXPECT_TRUE(seen.insert(lower(section) + "\\" + lower(key)).second) << "twice: " << line;
            EXPECT_EQ(line.find("Manomenter"), std::string::npos) << line;
            if (std::string(name) == "English.Txt") {
                EXPECT_FALSE(isGerman(rest)) << line;
            }
        }
    }
}

} // namespace
} // namespace oxv::ui::test
