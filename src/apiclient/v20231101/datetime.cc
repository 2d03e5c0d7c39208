/*
 * Converts between RFC 3339 text and an instant held as Unix seconds, nanoseconds and a zone
 * offset. Parsing checks each field at its fixed position, turns the local date into a day count
 * and subtracts the offset; formatting adds the offset back and runs the inverse day conversion,
 * so the zone of the text is kept. The JSON methods wrap these two paths with quoting, null
 * handling and range checks.
 */
#include "apiclient/v20231101/datetime.h"

#include <cstdio>

#include "apiclient/v20231101/gojson.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count towards the previous year, which puts the leap day at the very end
  // of a year that starts in March.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first: year -1 gives -400 / 400
  // = -1 rather than 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: 1 April has month index 1, so (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. Day 0 becomes 719468, which is era 4, year 369 of the era and day 306
// from March, hence 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; without the last term, day 146096 of an era
  // would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Rounds down for negative values too: second -1 falls on day -1, leaving 86399 as the time of
// day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly n digits; false when the text is too short. *out is written only on success.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool LeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

std::string Format(const Time& t, bool nano) {
  std::int64_t local = t.unix_seconds + t.offset_seconds;
  std::int64_t days = FloorDiv(local, 86400);
  std::int64_t secs = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, n);
  // A nonzero fraction has a digit that stops the trimming of zeros: 120000000 becomes ".12".
  if (nano && t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    // The sign is split off first, because / and % of a negative offset would each carry a minus:
    // -5400 prints as "-01:30".
    int off = t.offset_seconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

}  // namespace

Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  Time t;
  t.unix_seconds = seconds;
  t.nanos = nanos;
  t.offset_seconds = offset_seconds;
  return t;
}

base::Result<Time> Time::Parse(std::string_view s) {
  auto fail = [&] {
    return base::Error{"parsing time \"" + std::string(s) + "\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"" +
                       std::string(s) + "\" as RFC 3339"};
  };
  int year, mon, day, hh, mm, ss;
  // The size test must come before the direct indexing; 20 characters is the shortest form, with a
  // final "Z".
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &mon) || s[7] != '-' ||
      !Digits(s, 8, 2, &day) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, &hh) || s[13] != ':' ||
      !Digits(s, 14, 2, &mm) || s[16] != ':' || !Digits(s, 17, 2, &ss)) {
    return fail();
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12) return fail();
  int mdays = kDays[mon - 1] + (mon == 2 && LeapYear(year));
  if (day < 1 || day > mdays || hh > 23 || mm > 59 || ss > 59) return fail();
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // The first fraction digit is worth 100000000, so ".5" gives 500000000. Digits after the ninth
    // are consumed but dropped, as scale has reached 0.
    int scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) {
        nanos += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++i;
    }
    if (i == start) return fail();
  }
  std::int32_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The offset has to be exactly the last six characters, which also keeps s[i + 3] in range.
    if (i + 6 != s.size() || !Digits(s, i + 1, 2, &oh) || s[i + 3] != ':' || !Digits(s, i + 4, 2, &om) || oh > 23 ||
        om > 59) {
      return fail();
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  } else {
    return fail();
  }
  std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day));
  std::int64_t local = days * 86400 + std::int64_t{hh} * 3600 + std::int64_t{mm} * 60 + ss;
  // 10:00 at +02:00 is stored as 08:00 UTC with offset 7200.
  return FromUnix(local - offset, nanos, offset);
}

std::string Time::FormatRFC3339() const { return Format(*this, false); }
std::string Time::FormatRFC3339Nano() const { return Format(*this, true); }

base::Result<std::string> Time::MarshalJSON() const {
  std::int64_t local = unix_seconds + offset_seconds;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(FloorDiv(local, 86400), &y, &m, &d);
  // The year is tested in local time because that is the year written.
  if (y < 0 || y > 9999) return base::Error{"Time.MarshalJSON: year outside of range [0,9999]"};
  if (offset_seconds <= -24 * 3600 || offset_seconds >= 24 * 3600) {
    return base::Error{"Time.MarshalJSON: timezone hour outside of range [0,23]"};
  }
  return "\"" + FormatRFC3339Nano() + "\"";
}

// On an error the old value stays, since the assignment comes after a successful parse.
base::Status Time::UnmarshalJSON(std::string_view raw) {
  raw = internal::TrimSpace(raw);
  if (raw == "null") return {};
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
    return base::Error{"Time.UnmarshalJSON: input is not a JSON string"};
  }
  auto t = Parse(internal::UnquoteString(raw));
  if (!t.ok()) return t.error();
  *this = *t;
  return {};
}

}  // namespace kestrelon::apiclient::v20231101
