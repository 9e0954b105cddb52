// A measurement series ("row") or template: its description, its cells, its graph settings and,
// while it is started or loaded, its time table of measured values.
#pragma once

#include "Cells.h"
#include "Clock.h"
#include "NumTools.h"
#include "PassWd.h"
#include "TestInfo.h"
#include "Verdicts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oxv {

constexpr int kMaxRowCells = 120;
constexpr int kMaxSpecialCells = 120;
// Rows and templates together: creating refuses beyond it, the warning names it, the loader reads
// that many sections, so every row that can be created is also read back.
constexpr int kMaxRows = 360;
constexpr double kReferenceIndex = -9999.9;
// The most slots a series may plan (duration / interval). A row beyond it (a damaged row or
// transfer file) is refused: its time table could not be held.
constexpr int kMaxPlannedSlots = 1000000;
constexpr const char* kDataFileName = "OXVdata.1";

// An I/O failure of the data file; aborts the running operation.
class TRowIOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TGraphStyle {
    bool selected = false;
    int lineStyle = 1;
    int colour = 1;
    int symbol = 1;
    int legendColumn = 1;
    int axis = 1;
    bool operator==(const TGraphStyle&) const = default;
};

// The integer (raw analogue reading) and the real (mS/cm) form of one conductivity.
struct TLFPair {
    int i = -1;
    double r = -1.0;
    bool operator==(const TLFPair&) const = default;
};

struct TXValues {
    TDateTime startDate = 0, startTime = 0, endDate = 0, endTime = 0;
    double step = 1.0;
    int stepUnit = 2;
    bool operator==(const TXValues&) const = default;
};

// One slot of the time table.
struct TRTVSlot {
    TDateTime t = 0;
    int T = kNoInt; // tenths of a degree
};

// One value slot of a row cell.
struct TValueSlot {
    int O2 = 0;     // impulses; kNoInt = cell not active
    int LF = 0;     // conductivity (mS/cm * 1e6) or raw analogue reading
    double TLF = 0; // meter temperature
};

struct TRowCell {
    int CellNr = 0;
    bool bValid = true;
    std::string Designation;
    double Vol = 0;
    double TS = 0;
    int Tact = 0;
    int State = cs_Free;
    TDateTime Start = 0;
    TDateTime Stop = 0;
    std::vector<TValueSlot> Values; // [1..RTVSize], index 0 unused
    int lastCounter = 0;
    // Counted after the last stored slot before a crash (count journal); added to the slots that
    // the synchronisation appends next, then 0. Not stored.
    int carriedO2 = 0;
    // Impulses of this cell from this time on are not in the slots yet: its device's queue is still
    // to be read (0: none). It goes when the queue is read. Kept in the row file.
    TDateTime IncompleteSince = 0;
    // Impulses of this cell from this time on were lost before they could be read (its device's
    // queue was cleared or overflowed): the slots from here may be short, for good (0: none).
    TDateTime LostSince = 0;
    // A cell stopped on its own between two slots: what it had counted then, stored in the next
    // slot (its last value); its later slots have none. kNoInt: nothing pending. Kept in the row
    // file until written.
    int stoppedCount = kNoInt;
    // The first moment from which the cell's slots may be short (0: every slot is complete).
    TDateTime incompleteFrom() const {
        if (IncompleteSince > 0 && LostSince > 0)
            return std::min(IncompleteSince, LostSince);
        return IncompleteSince > 0 ? IncompleteSince : LostSince;
    }
    TLFPair LF0{-1, -1.0};
    TLFPair lastLF{0, -1.0};
    int Mode = 0;
    int CellRowMode = 0;
    double Index = kNoReal;
    double PTC = kNoReal;
    double BTh1 = kNoReal;
    double CO2Factor = 0;
    // Molecular formula of the test substance of a check cell (empty = none) and whether its
    // nitrogen ends as NO3 (else NH4); stored as an extra row-file key, offered as BTh1.
    std::string Formula;
    bool FormulaNO3 = false;
    // A toxicity control holds the test substance (PTC, BTh1) and the reference substance: its
    // amount in mg/l and its ThOD in mg O2/mg, or a formula for it (no value / empty = not given:
    // PTC and BTh1 then stand for the total). Stored as an extra row-file key.
    double RefPTC = kNoReal;
    double RefBTh1 = kNoReal;
    std::string RefFormula;
    bool RefFormulaNO3 = false;
    std::array<TGraphStyle, 2> GraphStyle{TGraphStyle{}, TGraphStyle{false, 1, 1, 1, 2, 2}};

    // Clears the slot (CellNr 0 marks it free).
    void clear();
};

struct TSpecialCell {
    double Index = 0;
    std::array<TGraphStyle, 3> GraphStyle{};
};

// A row is used from the GUI thread and from the measuring tick's row update; the row list keeps
// them apart with its rows mutex. TRow itself takes no lock.
class TRow {
public:
    // A new row with the defaults of a new series; UniqueNr from the current time plus offset.
    static TRow Create(int offset);
    TRow();

    std::string RowSection;
    // The row's section as read from the row file, and the text this program wrote for it right
    // after reading: a row unchanged since then is saved back exactly as it was read.
    std::string loadedSection, loadedText, loadedCanon;
    bool isTemplate = false;
    int ListIndex = 0;
    int UniqueNr = 0;
    std::array<TRowCell, kMaxRowCells + 1> RowCells{}; // [1..120], index 0 unused
    int NrCells = 0;
    int RTVSize = 0;
    std::vector<TRTVSlot> RTV; // [1..RTVSize], index 0 unused
    int iRTV = 0;
    int iRTV0 = 0;
    int iRTV_lastLoaded = 0;
    int iRTV_lastSaved = 0;
    // A slot already on disk was changed in memory (by the read-back of a device's queue): the next
    // save of synchronised data rewrites the file instead of appending.
    bool savedSlotChanged = false;
    // Lines of the data file as it was loaded that the table does not hold (no readable time, a
    // last line cut short) and that stay in the file while it is only appended to: the next
    // rewrite keeps the file as it was beside it first and says so.
    int linesNotInTable = 0;
    // FNV-1a hash of the data file as Reload read it (0: not read), and of the file the last
    // rewrite wrote: the count journal tells by it whether a rewrite in progress at a crash landed.
    std::uint64_t loadedFileHash = 0;
    // Reload found the row past its end (the controller was away): its slots up to the end are
    // filled at the start-up, as those of the running rows.
    bool endedWhileAway = false;
    // Reload found no data file: the series goes on from now (nothing before it can be filled).
    bool dataFileMissing = false;
    int lastValidTemp = 0;
    std::string Name, SampleDate, SampleTemp, SampleAnalytiker;
    std::array<std::string, 4> Comment; // [1..3]
    double extDuration = 1.0;
    int extDurationUnit = 2;
    double extInterval = 1.0;
    int extIntervalUnit = 1;
    int Tact = 3;
    int RowMode = 0;
    int ZeroNeeded = 0;
    bool withCO2 = false;
    bool storeEC71_T = false;
    bool CO2Mean = false;
    int AttritionDivider = 1;
    int AlarmCount = 95;
    int AlarmHours = 1;
    bool bO2LeakageAlarm = false;
    double LF2CO2 = 0;
    bool bCountAfterAllCellsStarted = false;
    bool bAllCellsStarted = false;
    TXValues XValues;
    std::array<int, 2> LegendPosition{0, 0};
    std::array<double, 10> YValues{};  // [1..9]
    std::array<std::string, 4> YTexts; // [1..3]
    std::string DataDir;
    TStoredPassword PassWd;
    bool bActive = false;
    bool Saved = true;
    int State = 3;
    TDateTime Created = 0, Start = 0, realStart = 0, Stop = 0, orgStop = 0, realStop = 0;
    double intDuration = 0;
    double intInterval = 0;
    TDateTime NextCycle = 0;
    TDateTime lastLoadedTime = 0;
    bool SpecialCellMode = false;
    std::array<TSpecialCell, kMaxSpecialCells + 1> SpecialCells{}; // [1..120]
    int NrSpecialCells = 0;
    // Reference and toxicity-control groups, test length, pass level, plateau and AT4 settings.
    TVerdictSettings Verdict;
    TTestInfo TestInfo;

    // Cells.
    int AddCell(int cellNr, const std::string& designation, double vol, int mode, int cellRowMode,
                double index, double ptc, double bth1);
    void RemoveCell(int slot, bool release);
    int SlotOfCell(int cellNr) const;
    TRowCell* CellOfNumber(int cellNr);

    // Texts.
    std::string RowStateText() const;
    std::string DurationText() const;
    std::string IntervalText() const;
    std::string RowModeText() const;
    std::string O2UnitText() const;
    std::string CellsOfMode(int mode, double index) const;

    // Time table and data file.
    // The slots the row plans (duration / interval, rounded); 0 when either is unknown or not
    // positive.
    double plannedSlots() const;
    // Empty when the planned slots are within kMaxPlannedSlots; otherwise the message refusing it.
    std::string plannedSlotsProblem() const;
    // Empty when the storage interval is one second or more; otherwise the message refusing to run
    // the row (no slot could be stored: an interval of 0 or 1e-300 days never moves the next slot).
    std::string intervalProblem() const;
    // Allocates the time table for the start of the row (at most 50,000 slots; it grows on demand).
    void AllocRTV();
    void FreeRTV();
    // Makes room for slot k, growing the table when it is full. False when it cannot grow.
    bool ensureSlot(int k);
    // Appends a slot (growing when needed) and returns its index.
    int appendSlot();
    std::string dataFileName() const;
    // DataDir as a path: a relative one taken from the home directory.
    std::string dataDirPath() const;
    void CreateDataDir();
    // The data file with its header line, when there is none yet (a series just started): a data
    // file missing later is one that was lost.
    void CreateDataFile();
    void DFLine(int k, bool bForce);
    // Slots in memory that the data file does not hold as they are (a write failed, or a slot on
    // disk was changed).
    bool hasUnsavedSlots() const;
    // Writes what the data file lacks: every slot after iRTV_lastSaved, appended in order (the
    // last one with the forced-cycle blank line when bForce), or the whole file anew when a slot
    // on disk changed. Throws TRowIOError (reported once per file and episode) when it fails; the
    // slots then stay in memory for the next attempt.
    void StoreUnsavedSlots(bool bForce);
    void SaveSynchronizedData(int start);
    void SaveAllData();
    // The whole data file written anew (atomically); why: what made the program do it (the audit
    // trail records it with the file's new chain).
    void RewriteDataFile(const std::string& why = {});
    int get_iRTV(TDateTime t) const;
    // The first slot whose time is at or after t (0: none); the slot of time t (0: none).
    int slotAtOrAfter(TDateTime t) const;
    int slotOfTime(TDateTime t) const;
    // The first time of the row's slot grid after t: the first slot's time plus whole intervals
    // (the start plus the first cycle's offset while there is no slot).
    TDateTime gridTimeAfter(TDateTime t) const;
    // Appends the slots of the grid after the last one up to upTo (not after now, not after the
    // row's stop; a row past its end gets a last slot at its end), from the last slot's values plus
    // each cell's carriedO2.
    void fillRTV(TDateTime upTo);
    // Reads the data file back. With mayWrite false (inspection) no directory is created and the
    // file is never rewritten.
    void Reload(bool mayWrite = true);

    // The data line of slot k as DFLine writes it (without line end).
    std::string dataLine(int k) const;
    std::string headerLine() const;

private:
    void resizeTable(int size);
};

// Hooks that the row list and the user interface fill.
struct TRowEnv {
    std::function<void(const std::string&)> errorBox; // error box with an OK button
    // Just before a data file written anew replaces the old one (hash: FNV-1a of the new file), and
    // just after it did: the count journal records what the new file holds.
    std::function<void(const TRow&, std::uint64_t hash)> beforeDataFileReplaced;
    std::function<void(const TRow&)> afterDataFileReplaced;
    std::function<void(TRow&, const std::string& reason)> stopRow; // the lifecycle's StopRow
    std::string lastError;                                         // "Error" after a failed write
    // A data file cannot be written (failing = true, once per file and episode) or can be written
    // again (false); text is what the message list got. Called by the thread that wrote.
    std::function<void(const std::string& file, const std::string& text, bool failing)> dataFileError;
};
TRowEnv& rowEnv();

// Data files whose last write failed (a full disk, an unreachable folder).
std::vector<std::string> DataFilesInError();
// Forgets the failures (tests).
void ForgetDataFileErrors();
// Test seam of the file layer: every write to a data file fails with the errno that fault returns
// for its name (0: the write goes ahead). An empty function removes it.
void SetDataFileWriteFault(std::function<int(const std::string& fileName)> fault);

// Rows known to the cell model by UniqueNr (the row list registers its rows here).
// Every row object by number, for the cell model and the lookups of other threads. The list and
// the fields read through it are guarded by the rows mutex (rows().mutex()), which every method
// takes; add and remove are called by the row list with that mutex held.
class TRowRegistry : public TCellRowLookup {
public:
    void add(TRow* row);
    void remove(TRow* row);
    void clear() { m_rows.clear(); }
    TRow* find(int uniqueNr) const;
    bool rowExists(int uniqueNr) const override { return find(uniqueNr) != nullptr; }
    std::string rowName(int uniqueNr) const override;
    int rowTact(int uniqueNr) const override;
    TDateTime rowStop(int uniqueNr) const override;

private:
    std::vector<TRow*> m_rows;
};
TRowRegistry& rowRegistry();

// FNV-1a (64 bit) of a text, continued from h.
std::uint64_t Fnv1a(std::string_view text, std::uint64_t h = 14695981039346656037ull);

// A duration or interval as entered (eXtDurInt: value and unit 0 minutes, 1 hours, 2 days) in days;
// the no-value for no value.
double ExtToDays(double value, int unit);

// A conductivity in mS/cm as the row and data files store it (times 10^6, a whole number). A value
// beyond what a whole number holds (above 2147 mS/cm) is stored as no value and traced.
int StoredConductivity(double mScm);

} // namespace oxv
