// TRows: the one list of all rows and templates. It owns its rows, finds them, creates and deletes
// them, reads and writes the row file, and moves a finished row with its data to another
// installation through a transfer file (".RDD").
//
// The rows mutex: the measuring tick's UpdateAll and every change of rows (window actions and the
// background actions they start) hold it; it guards the list, every row's fields and its time
// table. It is held only to read or change that memory: never while a device is spoken to (device
// work asked for under it runs when it is released, see LockRules.h), never while waiting between
// cell stops, never while the window system processes events. It is recursive, so an action
// holding it may call the list's own operations.
#pragma once

#include "Clock.h"
#include "LockRules.h"
#include "Row.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxv {

// A transfer file larger than this is refused (120 cells with CO2 over half a year at one slot per
// minute stay below it).
constexpr std::uintmax_t kMaxTransferFileBytes = std::uintmax_t(1) << 30;

// A running row that has stored no slot in its data file for a while (TRows::rowsWithoutSlots).
struct TStalledRow {
    int uniqueNr = 0;
    std::string name;
    TDateTime lastSlot = 0; // time of the last slot in the data file (the start when there is none)
    double interval = 0;    // storage interval, days
};

// A running row without a stored slot for this many storage intervals (at least a minute) raises
// the alarm.
constexpr int kStalledIntervals = 3;

class TRows {
public:
    TRows() = default;
    ~TRows();
    TRows(const TRows&) = delete;
    TRows& operator=(const TRows&) = delete;

    TNoIoMutex& mutex() { return m_mutex; }

    int Count() const { return static_cast<int>(m_rows.size()); }
    TRow* at(int index) const; // 0-based, nullptr outside
    std::vector<TRow*> all() const;

    int CountRunning() const;
    TRow* FindByUniqueNr(int uniqueNr) const;
    TRow* FindRowByListIndex(int listIndex) const;
    TRow* FindTemplateByListIndex(int listIndex) const;
    std::string RowName(int uniqueNr) const;

    // Creates a row (UniqueNr from the current time plus offset, never one the list already holds),
    // appends it and returns its UniqueNr; 0 when the list is full.
    int AddRow(int offset);
    void DeleteRow(int uniqueNr);
    // Removes every row (shutdown, tests); the cell model is left alone.
    void clear();

    void UpdateAll(bool bForce);
    // The running rows whose data file got no slot for kStalledIntervals storage intervals (and at
    // least a minute) up to now, whatever the cause: no tick, a write that fails, a plan that
    // never comes due. Takes the rows lock; no I/O.
    std::vector<TStalledRow> rowsWithoutSlots(TDateTime now) const;

    // The row file used by the saves of the lifecycle (set by LoadFromFile or directly).
    void setFileName(const std::string& fileName) { m_fileName = fileName; }
    const std::string& fileName() const { return m_fileName; }
    bool SaveToFile(const std::string& fileName, bool backup);
    // Saves to the list's own row file; true when there is none. Refused (false, reported) while
    // the row file holds something that could not be read (loadProblem()).
    bool Save(bool backup);
    // Reads the export and print options from the configuration file (when given) and the rows
    // from the row file. With reloadData false (inspection tools) no time table is read and no
    // running row restarts.
    void LoadFromFile(const std::string& fileName, const std::string& iniFileName = std::string(),
                      bool reloadData = true);

    // The last save to the list's own row file failed (the shutdown's exit status).
    bool lastSaveFailed() const { return m_lastSaveFailed; }

    // Empty when the row file loaded cleanly; otherwise what was left out (file and line).
    const std::string& loadProblem() const { return m_loadProblem; }

    // Writes a transfer file; the number of data records, -1 when it failed (lastExportError()
    // says why when it is known). A target inside the series' data directory or the data root, or
    // an existing file of the home other than a transfer file, is refused.
    int ExportToFile(TRow& row, const std::string& fileName);
    const std::string& lastExportError() const { return m_exportError; }
    // Reads a transfer file into a new row; its name, or empty on failure (rowEnv().lastError is then
    // "Error" and lastImportError() says why).
    std::string ImportFromFile(const std::string& fileName);
    const std::string& lastImportError() const { return m_importError; }
    // After an import: how many data lines were left out and why; empty when none.
    const std::string& lastImportNote() const { return m_importNote; }

    // Short row-state texts 1..8.
    std::array<std::string, 9> stateTexts{};

private:
    // u, or the next number after it that no row of the list has.
    int newUniqueNr(int u) const;
    std::string freshDataDir(int uniqueNr) const;
    // Why fileName may not receive the transfer file of row; empty when it may.
    std::string exportTargetProblem(const TRow& row, const std::string& fileName) const;

    mutable TNoIoMutex m_mutex;
    std::vector<std::unique_ptr<TRow>> m_rows;
    std::string m_fileName;
    std::string m_importError;
    std::string m_importNote;
    std::string m_exportError;
    bool m_loading = false;
    // Set by LoadFromFile when the row file holds something that could not be read (a save would
    // drop it): saves to that file are then refused.
    std::string m_loadProblem;
    bool m_rebuilt = false; // the row list was rebuilt from the sections present
    bool m_lastSaveFailed = false;
};

TRows& rows();

} // namespace oxv
