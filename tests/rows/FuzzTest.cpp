// Mutation runs over the readers of the files a user owns or brings: the settings file, the
// language file, the row file, a row's data file, the row transfer file and the count journal
// (the workbook templates: tests/reports/XlsxFuzzTest.cpp). Each run takes a seed
// file, changes it at random (bytes flipped, inserted, deleted or repeated, NUL bytes, a byte-order
// mark, CRLF line ends, huge numbers, "|", cut short) and reads it: the reader must neither crash
// nor hang, and what it gives must be usable (bounded counts, ascending times, a row file that is
// either saved whole or refused). Every file in data/fuzz/found (inputs that once found a fault)
// is read first.
//
// OXV_FUZZ_RUNS (default 150) sets the runs per reader and OXV_FUZZ_SEED the random seed; `make
// soak` runs many more under AddressSanitizer and UndefinedBehaviorSanitizer. A failing run prints
// the seed and the run number and leaves its input in the temporary folder's "failed" file.
#include "Config.h"
#include "CountJournal.h"
#include "IniFile.h"
#include "LifecycleFixture.h"
#include "Mutator.h"
#include "RowFile.h"
#include "StringTools.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

namespace oxv::test {
namespace {

namespace fs = std::filesystem;

const std::string kData = OXV_TEST_DATA_DIR;

// The distinct slot times of a data file's complete lines, as texts.
std::set<std::string> slotTimes(const std::string& text) {
    std::set<std::string> out;
    std::size_t pos = 0;
    while (true) {
        const auto eol = text.find('\n', pos);
        if (eol == std::string::npos)
            break;
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const auto semi = line.find(';');
        const std::string first = Trim(ReplaceAll(line.substr(0, semi), "\r", ""));
        if (const auto t = TryDateTimeParse(first))
            out.insert(DateTimeText(*t));
    }
    return out;
}

class FuzzTest : public LifecycleFixture {
protected:
    void SetUp() override {
        LifecycleFixture::SetUp();
        config().firstCell = 1;
    }

    // Runs `read` on every kept fault input of this kind, then on `runs` mutations of the seed.
    void fuzz(const std::string& kind, const std::string& seedFile, const std::string& target,
              const std::function<void(const std::string& file)>& read) {
        const unsigned seed = static_cast<unsigned>(envNumber("OXV_FUZZ_SEED", 20261215));
        const long runs = envNumber("OXV_FUZZ_RUNS", 150);
        std::vector<std::string> inputs;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kData + "/fuzz/found", ec))
            if (e.path().filename().string().rfind(kind + "-", 0) == 0)
                inputs.push_back(readFile(e.path().string()));
        const std::string original = readFile(seedFile);
        ASSERT_FALSE(original.empty()) << seedFile;
        Mutator m(seed ^ static_cast<unsigned>(std::hash<std::string>{}(kind)));
        for (long r = 0; r < runs + static_cast<long>(inputs.size()); ++r) {
            const std::string input = r < static_cast<long>(inputs.size())
                                          ? inputs[static_cast<std::size_t>(r)]
                                          : m.mutate(original);
            writeFile(target, input);
            writeFile(m_dir.file("failed"), input);
            SCOPED_TRACE(kind + " run " + std::to_string(r) + " seed " + std::to_string(seed));
            read(target);
            if (HasFatalFailure() || HasNonfatalFailure())
                return;
        }
        fs::remove(m_dir.file("failed"));
    }
};

TEST_F(FuzzTest, settingsFile) {
    const std::string file = m_dir.file("OxvinaNT.Ini");
    fuzz("settings", kData + "/fuzz/settings.Ini", file, [&](const std::string& f) {
        TIniFile ini(f);
        TConfig c;
        c.load(ini);
        EXPECT_GE(c.Cells, 1);
        EXPECT_LE(c.Cells, kMaxCells);
        EXPECT_LE(std::abs(c.csvfValue), kMaxDecimals);
        EXPECT_LE(c.firstCell, kMaxFirstNumber);
        // What the reader holds is what it writes: a save and a second read give the same values.
        ASSERT_TRUE(ini.writeString("Fuzz", "k", " x "));
        TIniFile again(f);
        for (const std::string& sec : ini.sectionNames())
            for (const std::string& key : ini.keyNames(sec))
                EXPECT_EQ(again.readString(sec, key, "\x01"), ini.readString(sec, key, "\x01"))
                    << sec << "/" << key;
        EXPECT_EQ(again.readString("Fuzz", "k", ""), " x ");
    });
}

TEST_F(FuzzTest, languageFile) {
    const std::string file = m_dir.file("OxvinaNT.Txt");
    fuzz("language", kData + "/fuzz/language.Txt", file, [&](const std::string& f) {
        const int n = texts().LoadTexts(f);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 600);
        (void)FormatText("uMain", "DeviceNotFound", "Device %s not found on %s", "a", "b");
    });
}

TEST_F(FuzzTest, rowFile) {
    const std::string file = m_dir.file("OxvinaNT.Row");
    fuzz("rowfile", kData + "/home/OxvinaNT.Row", file, [&](const std::string& f) {
        rows().clear();
        cells().resetAll(0);
        rows().LoadFromFile(f, "", false);
        EXPECT_LE(rows().Count(), kMaxRows);
        for (TRow* r : rows().all()) {
            EXPECT_GE(r->NrCells, 0);
            EXPECT_LE(r->NrCells, kMaxRowCells);
        }
        // Saved whole (every row comes back) or refused with the file left as it is.
        const std::string before = readFile(f);
        const int count = rows().Count();
        if (rows().Save(false)) {
            rows().clear();
            cells().resetAll(0);
            rows().LoadFromFile(f, "", false);
            EXPECT_EQ(rows().Count(), count);
            // Saves of edited rows are stable: the same order and texts (never encoded again)
            // however often the file is read and written.
            auto editAndSave = [&] {
                for (TRow* r : rows().all())
                    r->Comment[3] = "edited";
                EXPECT_TRUE(rows().Save(false));
                const std::string text = readFile(f);
                rows().clear();
                cells().resetAll(0);
                rows().LoadFromFile(f, "", false);
                return text;
            };
            const std::string once = editAndSave();
            EXPECT_EQ(editAndSave(), once);
        } else {
            EXPECT_FALSE(rows().loadProblem().empty());
            EXPECT_EQ(readFile(f), before);
        }
    });
}

TEST_F(FuzzTest, dataFile) {
    const std::string dir = m_dir.file("data/4711");
    fs::create_directories(dir);
    fuzz("datafile", kData + "/home/data/4711/OXVdata.1", dir + "/OXVdata.1", [&](const std::string&) {
        rows().clear();
        cells().resetAll(0);
        rows().LoadFromFile(kData + "/home/OxvinaNT.Row", "", false);
        TRow* row = rows().FindByUniqueNr(4711);
        ASSERT_NE(row, nullptr);
        row->DataDir = dir;
        row->AllocRTV();
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "OXVdata.1")
                fs::remove(e.path());
        const std::string input = readFile(dir + "/OXVdata.1");
        row->Reload(true); // a finished row: the reader may rewrite the file, nothing else
        ASSERT_GE(row->iRTV, 0);
        ASSERT_LT(static_cast<std::size_t>(row->iRTV), row->RTV.size());
        // Times rise from slot to slot; none is invented (an unreadable stamp is no time 0): every
        // slot's time is the time of a line of the file.
        const std::set<std::string> inputTimes = slotTimes(input);
        for (int k = 1; k <= row->iRTV; ++k) {
            EXPECT_EQ(inputTimes.count(DateTimeText(row->RTV[static_cast<std::size_t>(k)].t)), 1u) << k;
            if (k >= 2) {
                EXPECT_GT(row->RTV[static_cast<std::size_t>(k)].t,
                          row->RTV[static_cast<std::size_t>(k - 1)].t)
                    << k;
            }
        }
        // A rewrite drops a stored slot only with the file as it was kept beside it.
        const std::string output = readFile(dir + "/OXVdata.1");
        if (output != input) {
            const std::set<std::string> before = slotTimes(input), after = slotTimes(output);
            std::size_t lost = 0;
            for (const std::string& t : before)
                lost += after.count(t) == 0 ? 1 : 0;
            bool backup = false;
            for (const auto& e : fs::directory_iterator(dir))
                backup = backup || (e.path().extension() == ".bak" && readFile(e.path().string()) == input);
            if (lost > 0) {
                EXPECT_TRUE(backup) << lost << " slot(s) lost without a backup";
            }
        }
    });
}

TEST_F(FuzzTest, transferFile) {
    const std::string file = m_dir.file("in.RDD");
    fuzz("transfer", kData + "/fuzz/transfer.RDD", file, [&](const std::string& f) {
        rows().clear();
        cells().resetAll(0);
        const std::string name = rows().ImportFromFile(f);
        if (name.empty()) {
            EXPECT_FALSE(rows().lastImportError().empty());
            EXPECT_EQ(rows().Count(), 0);
            return;
        }
        ASSERT_EQ(rows().Count(), 1);
        const TRow& row = *rows().at(0);
        EXPECT_GT(row.intInterval, 0);
        // The time table is held for what arrived, never for a damaged plan.
        EXPECT_LE(row.RTVSize, 50000 + row.iRTV);
        for (int k = 2; k <= row.iRTV; ++k)
            EXPECT_GT(row.RTV[static_cast<std::size_t>(k)].t, row.RTV[static_cast<std::size_t>(k - 1)].t)
                << k;
        // The data directory is always a fresh one under the data root.
        EXPECT_EQ(row.DataDir.rfind(config().DataRoot, 0), 0u);
    });
}

// The count journal the measuring tick writes: read whole or rejected with a reason; what is read
// is what a write of it gives back.
TEST_F(FuzzTest, countJournal) {
    const std::string seed = kData + "/fuzz/journal.Counts";
    {
        TCountJournal j;
        std::string why;
        ASSERT_TRUE(ReadCountJournal(seed, j, &why)) << why;
        ASSERT_EQ(j.entries.size(), 3u);
    }
    fuzz("journal", seed, m_dir.file("OxvinaNT.Counts"), [&](const std::string& f) {
        TCountJournal j;
        std::string why;
        if (!ReadCountJournal(f, j, &why)) {
            EXPECT_FALSE(why.empty());
            return;
        }
        for (const TCountJournalEntry& e : j.entries) {
            EXPECT_GE(e.cell, 1);
            EXPECT_LE(e.cell, kCellCount);
            EXPECT_GE(e.count, 0);
        }
        TCountJournal again;
        ASSERT_TRUE(ParseCountJournal(FormatCountJournal(j), again, &why)) << why;
        EXPECT_EQ(again.time, j.time);
        EXPECT_EQ(again.entries, j.entries);
        EXPECT_EQ(again.ledgers, j.ledgers);
        EXPECT_EQ(again.placements, j.placements);
        EXPECT_EQ(again.rewriting, j.rewriting);
    });
}

} // namespace
} // namespace oxv::test
