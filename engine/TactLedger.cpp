/*
 * Turns poll readings and queue reads into changes of two linked values: the newest counted tact
 * and the list of missing ranges. seen, extendTo and missAllUpTo put ranges in through addMissing,
 * while take and dropBefore shrink or remove them. Separately, observe narrows an interval for the
 * time of tact 0, from which timeOf derives the other tacts. text and parse carry the state as one
 * line, without the soft range and the restart loss. Since parse and reset clear the soft range,
 * softenFirstDrop has to come after them and before the dropBefore it is meant for.
 */
#include "TactLedger.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace oxv {

namespace {

// Without a format or precision, to_chars writes the shortest digits that read back as the same
// double, whatever the locale.
void appendReal(std::string& out, double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Trailing characters count as failure, so "12x" is refused although from_chars would stop after
// 12.
template <class T> bool parseWhole(std::string_view s, T& v) {
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Empty pieces are kept: "a;;b" gives three and an empty string gives one. The pieces are views,
// so the text behind s must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos)
            return out;
        s.remove_prefix(p + 1);
    }
}

} // namespace

long TTactLedger::missingCount() const {
    long n = 0;
    for (const TTactRange& r : m_missing)
        if (r.from != kQueueHead)
            n += static_cast<long>(r.to) - r.from + 1;
    return n;
}

bool TTactLedger::isMissing(int tact) const {
    for (const TTactRange& r : m_missing)
        if (tact >= r.from && tact <= r.to)
            return true;
    return false;
}

// Sorting and merging here keeps the list ordered and disjoint. Touching ranges join too: 3-5 and
// 6-8 become 3-8. kQueueHead is far below any real tact, so a head range sorts first and swallows
// what it reaches.
void TTactLedger::addMissing(int from, int to) {
    if (to < from)
        return;
    m_missing.push_back({from, to});
    std::sort(m_missing.begin(), m_missing.end(),
              [](const TTactRange& a, const TTactRange& b) { return a.from < b.from; });
    std::vector<TTactRange> merged;
    for (const TTactRange& r : m_missing) {
        if (!merged.empty() && r.from <= merged.back().to + 1)
            merged.back().to = std::max(merged.back().to, r.to);
        else
            merged.push_back(r);
    }
    m_missing.swap(merged);
}

// The unknown case must be tested first: kUnknown is -1, so a first tact of 0 would otherwise pass
// as Next. With 10 counted, a report of 14 leaves 11-13 missing.
TTactLedger::TSeen TTactLedger::seen(int tact) {
    if (!known()) {
        if (tact > 1)
            addMissing(kQueueHead, tact - 1);
        m_counted = tact;
        return TSeen::First;
    }
    if (tact == m_counted)
        return TSeen::Same;
    if (tact == m_counted + 1) {
        m_counted = tact;
        return TSeen::Next;
    }
    if (tact > m_counted) {
        addMissing(m_counted + 1, tact - 1);
        m_counted = tact;
        return TSeen::Gap;
    }
    // The counter went back: the device restarted, which cleared its queue. What it queued since
    // the restart (tacts 1 .. tact - 1) is uncounted.
    m_lostOnRestart = missingCount();
    m_missing.clear();
    // Tact 0 now means a different moment, so the old time estimate goes; lo above hi marks it as
    // absent.
    m_baseLo = 1;
    m_baseHi = 0;
    if (tact > 1)
        addMissing(1, tact - 1);
    m_counted = tact;
    return TSeen::Restarted;
}

bool TTactLedger::take(int tact) {
    for (std::size_t i = 0; i < m_missing.size(); ++i) {
        TTactRange& r = m_missing[i];
        if (tact > r.to || tact < r.from)
            continue;
        if (r.from == kQueueHead || tact == r.from) {
            r.from = tact + 1; // read in queue order: everything before it is read
        } else if (tact == r.to) {
            r.to = tact - 1;
        } else {
            // The right-hand part is built and r shortened before the insert, which may move the
            // elements and leave r dangling. Taking 7 from 5-9 leaves 5-6 and 8-9.
            const TTactRange rest{tact + 1, r.to};
            r.to = tact - 1;
            m_missing.insert(m_missing.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
        }
        if (m_missing[i].from > m_missing[i].to)
            m_missing.erase(m_missing.begin() + static_cast<std::ptrdiff_t>(i));
        if (m_missing.empty())
            m_missingSince = 0;
        return true;
    }
    return false;
}

// With 5-9 missing and firstQueued 8, tacts 5 to 7 are lost, the result is 3 and 8-9 stays. If 6-7
// were soft, the result would be 1.
long TTactLedger::dropBefore(int firstQueued) {
    long lost = 0;
    // Known tacts in [from, to] that are gone, less those in the soft range.
    auto gone = [this](long from, long to) {
        long n = to >= from ? to - from + 1 : 0L;
        const long a = std::max<long>(from, m_softFrom), b = std::min<long>(to, m_softTo);
        if (b >= a)
            n -= b - a + 1;
        return n;
    };
    std::vector<TTactRange> kept;
    for (TTactRange r : m_missing) {
        if (r.to < firstQueued) {
            if (r.from != kQueueHead)
                lost += gone(r.from, r.to);
            continue;
        }
        if (r.from < firstQueued) {
            if (r.from != kQueueHead)
                lost += gone(r.from, static_cast<long>(firstQueued) - 1);
            // A head range gets a real start here, so missingCount includes it from now on.
            r.from = firstQueued;
        }
        kept.push_back(r);
    }
    m_missing.swap(kept);
    // The soft range serves one call only; these values overlap nothing.
    m_softFrom = INT_MAX;
    m_softTo = INT_MIN;
    if (m_missing.empty())
        m_missingSince = 0;
    return lost;
}

void TTactLedger::reset() {
    m_softFrom = INT_MAX;
    m_softTo = INT_MIN;
    m_counted = kUnknown;
    m_missing.clear();
    m_lostOnRestart = 0;
    m_baseLo = 1;
    m_baseHi = 0;
    m_missingSince = 0;
}

void TTactLedger::missAllUpTo(int tact) {
    if (tact >= 1)
        addMissing(kQueueHead, tact);
    m_counted = std::max(m_counted, tact);
}

// The added tacts are at or below m_counted, so a later poll of the same tact gets Same and the
// impulses are counted through take instead.
void TTactLedger::extendTo(int tact) {
    if (!known()) {
        missAllUpTo(tact);
        return;
    }
    if (tact > m_counted) {
        addMissing(m_counted + 1, tact);
        m_counted = tact;
    }
}

// A reading of tact n falls between n and n + 1 tact lengths after tact 0 began. Tact 10 read
// between seconds 100 and 101 puts that start between 67 and 71.
void TTactLedger::observe(int tact, TDateTime before, TDateTime after) {
    if (tact < 0 || !(after >= before))
        return;
    const TDateTime lo = before - (tact + 1) * kTactDays;
    const TDateTime hi = after - tact * kTactDays;
    if (!timed()) {
        m_baseLo = lo;
        m_baseHi = hi;
        return;
    }
    // Both readings must hold, so the intervals are intersected; an empty result means they
    // contradict each other.
    const TDateTime nlo = std::max(m_baseLo, lo), nhi = std::min(m_baseHi, hi);
    if (nlo <= nhi) {
        m_baseLo = nlo;
        m_baseHi = nhi;
    } else {
        // The device's clock and ours went apart (or it restarted): the newest reading counts.
        m_baseLo = lo;
        m_baseHi = hi;
    }
}

TDateTime TTactLedger::timeOf(int tact) const {
    if (!timed())
        return 0;
    return (m_baseLo + m_baseHi) / 2 + tact * kTactDays;
}

std::string TTactLedger::text() const {
    std::string s = std::to_string(m_counted) + ';';
    appendReal(s, timed() ? m_baseLo : 0);
    s += ';';
    appendReal(s, timed() ? m_baseHi : 0);
    s += ';';
    appendReal(s, m_missingSince);
    s += ';';
    for (std::size_t i = 0; i < m_missing.size(); ++i) {
        if (i)
            s += ',';
        s += m_missing[i].from == kQueueHead ? std::string("head") : std::to_string(m_missing[i].from);
        s += '-' + std::to_string(m_missing[i].to);
    }
    return s;
}

// Everything is read into a fresh ledger and assigned at the end, so a refused text leaves this
// one unchanged.
bool TTactLedger::parse(const std::string& text) {
    const auto f = split(text, ';');
    if (f.size() != 5)
        return false;
    TTactLedger l;
    double lo = 0, hi = 0, since = 0;
    if (!parseWhole(f[0], l.m_counted) || l.m_counted < kUnknown || !parseWhole(f[1], lo) ||
        !parseWhole(f[2], hi) || !parseWhole(f[3], since))
        return false;
    // text writes 0 for both bounds when there is no estimate; such a pair keeps the untimed
    // defaults.
    if (hi > 0 && lo <= hi) {
        l.m_baseLo = lo;
        l.m_baseHi = hi;
    }
    l.m_missingSince = since;
    // An empty list means nothing is missing; split would return one empty piece, which the dash
    // test would refuse.
    if (!f[4].empty())
        for (std::string_view r : split(f[4], ',')) {
            // The search skips the first character so that a leading minus stays part of the
            // number.
            const auto dash = r.find('-', 1);
            if (dash == std::string_view::npos)
                return false;
            TTactRange range;
            const std::string_view a = r.substr(0, dash), b = r.substr(dash + 1);
            if (a == "head")
                range.from = kQueueHead;
            else if (!parseWhole(a, range.from))
                return false;
            if (!parseWhole(b, range.to) || range.to < range.from)
                return false;
            l.m_missing.push_back(range);
        }
    *this = l;
    return true;
}

} // namespace oxv
