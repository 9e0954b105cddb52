// Mutation runs over the reader of the laboratories' .xlsx templates: each run damages one part of
// a seed workbook (the AT4, 301f and list templates of the fixtures) or the archive's bytes, then
// opens it, fills it as the AT4 command does and saves it. The reader must neither crash nor hang
// and fail only with a message for the operator (TXlsxError); a workbook it saves opens again.
//
// OXV_FUZZ_RUNS (default 150) sets the runs per seed and OXV_FUZZ_SEED the random seed; `make asan`
// runs them under AddressSanitizer and UndefinedBehaviorSanitizer, `make soak` many more. A failing
// run prints the seed and the run number and leaves its input in the test folder's "failed.xlsx".
#include "At4.h"
#include "Fixtures.h"
#include "MiniXlsx.h"
#include "Mutator.h"
#include "TempDir.h"
#include "XlsxTemplate.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace oxv::test {
namespace {

using xlsx::TXlsxError;
using xlsx::TXlsxTemplate;

// Opens, fills and saves the template; "" when that worked or failed with an operator's message,
// else what went wrong.
std::string useTemplate(const std::string& path, const std::string& out) {
    try {
        TXlsxTemplate book(path);
        try {
            FillAt4Workbook(book, at4Sample("Fuzz", 2),
                            TransferRowValues_to_at4(makeAt4Row(2, 60, 600), kLongAfter));
        } catch (const TXlsxError&) {
            // a name the fill needs is gone: the cells can still be written where the names are
        }
        for (int s = 0; s < book.sheetCount(); ++s) {
            book.setNumber(s, {2, 2}, 1.5);
            book.setText(s, {3, 3}, "Fuzz \xC3\xA4");
            book.insertRows(s, 4, 2);
        }
        book.saveAs(out);
        TXlsxTemplate again(out);
        if (again.sheetCount() != book.sheetCount())
            return "the saved workbook has " + std::to_string(again.sheetCount()) + " sheets, not " +
                   std::to_string(book.sheetCount());
    } catch (const TXlsxError&) {
    } catch (const std::exception& e) {
        return std::string("not an operator's message: ") + e.what();
    }
    return "";
}

void fuzzTemplate(const std::string& kind, const std::function<void(const std::string&)>& writeSeed) {
    TempDir dir;
    const std::string seed = dir.file(kind + ".xlsx");
    writeSeed(seed);
    const auto parts = ZipParts(seed);
    ASSERT_FALSE(parts.empty()) << seed;
    ASSERT_EQ(useTemplate(seed, dir.file("out.xlsx")), "") << "the seed itself";
    const unsigned s = static_cast<unsigned>(envNumber("OXV_FUZZ_SEED", 20261215));
    const long runs = envNumber("OXV_FUZZ_RUNS", 150);
    Mutator m(s ^ static_cast<unsigned>(std::hash<std::string>{}(kind)));
    const std::string bytes = readFile(seed);
    for (long r = 0; r < runs; ++r) {
        const std::string input = dir.file("failed.xlsx");
        if (r % 5 == 4) {
            writeFile(input, m.mutate(bytes)); // the archive itself
        } else {
            auto damaged = parts;
            auto& part = damaged[static_cast<std::size_t>(r) % damaged.size()];
            part.second = m.mutate(part.second);
            WriteZip(input, damaged);
        }
        SCOPED_TRACE(kind + " run " + std::to_string(r) + " seed " + std::to_string(s));
        const std::string fault = useTemplate(input, dir.file("out.xlsx"));
        ASSERT_EQ(fault, "");
    }
    std::filesystem::remove(dir.file("failed.xlsx"));
}

TEST(XlsxFuzz, at4Template) {
    fuzzTemplate("at4", [](const std::string& p) { writeAt4Template(p, true); });
}

TEST(XlsxFuzz, form301fTemplate) {
    fuzzTemplate("301f", [](const std::string& p) { write301fTemplate(p, true); });
}

TEST(XlsxFuzz, listTemplate) {
    fuzzTemplate("list", [](const std::string& p) { writeListTemplate(p); });
}

} // namespace
} // namespace oxv::test
