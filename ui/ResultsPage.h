// The "Results" page of the data window: the OECD 301F verdict per check group with its window,
// the validity table, the AT4 values, and the graph of the degradation curves (group means with
// their replicates, the 10 % and pass-level lines, the windows shaded).
#pragma once

#include "RowVerdicts.h"

#include <QWidget>

#include <string>

class QLabel;
class QTableWidget;

namespace oxv {
class TRow;
namespace ui {

class TDegradationGraph : public QWidget {
    Q_OBJECT
public:
    explicit TDegradationGraph(QWidget* parent = nullptr);
    void setVerdicts(const TRowVerdicts* v) {
        m_v = v;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const TRowVerdicts* m_v = nullptr;
};

class TResultsPage : public QWidget {
    Q_OBJECT
public:
    explicit TResultsPage(QWidget* parent = nullptr);
    // Evaluates the row (as it is now) and shows the result.
    void showRow(const TRow& row);
    const TRowVerdicts& verdicts() const { return m_v; }

    // Texts of the tables, for tests: verdicts [group][column], checks [line][column], AT4 [line][column].
    std::string verdictText(int line, int column) const;
    std::string checkText(int line, int column) const;
    std::string at4Text(int line, int column) const;
    int verdictLines() const;
    int checkLines() const;
    int at4Lines() const;
    std::string at4SampleText(int line, int column) const;
    int at4SampleLines() const;
    // The test's validity and the warnings (a BTh1 that is not its formula's ThOD), as shown.
    std::string validityText() const;
    std::string warningsText() const;

private:
    TRowVerdicts m_v;
    QLabel* m_summary = nullptr;
    QTableWidget* m_verdicts = nullptr;
    QTableWidget* m_checks = nullptr;
    QTableWidget* m_at4 = nullptr;
    QTableWidget* m_at4Samples = nullptr;
    QLabel* m_validity = nullptr;
    QLabel* m_warnings = nullptr;
    TDegradationGraph* m_graph = nullptr;
};

} // namespace ui
} // namespace oxv
