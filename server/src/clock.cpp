/*
 * Reads the system clock and converts between microseconds since 1970 and RFC 3339 text. Output is
 * in UTC with six fraction digits; input may carry an offset and up to nine, the digits beyond
 * microseconds being returned separately. The parser walks the text once, its two helpers moving a
 * shared position only on a match, and computes the date itself, so the local time zone plays no
 * part.
 */
#include "clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace haulvane::server {

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t nowMillis() { return nowMicros() / 1000; }

std::string rfc3339(std::int64_t micros) {
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 gives second 0 and
  // fraction -1, which become second -1 and 999999, printed as 1969-12-31T23:59:59.999999Z.
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(fraction));
  return text;
}

namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March here, which puts the leap day at the end of a year.
  year -= month <= 2;
  // An era is 400 years, or 146097 days. Taking off 399 first makes negative years round down: -1
  // falls in era -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // March is month 0 and February month 11. The fraction gives the days before the month: 155 / 5
  // = 31 for April, 308 / 5 = 61 for May.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // The constant moves day 0 from 0000-03-01 to 1970-01-01, whose era 4 and day 135080 add up to
  // exactly 719468.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

unsigned daysInMonth(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<PreciseTime> parseRfc3339(std::string_view text) {
  std::size_t at = 0;
  // The next `count` digits as a number; nothing when any is not a digit.
  const auto digits = [&](std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  };
  const auto expect = [&](char wanted) {
    if (at >= text.size() || text[at] != wanted) return false;
    ++at;
    return true;
  };
  const auto year = digits(4);
  if (!year || !expect('-')) return std::nullopt;
  const auto month = digits(2);
  if (!month || !expect('-')) return std::nullopt;
  const auto day = digits(2);
  if (!day || !expect('T')) return std::nullopt;
  const auto hour = digits(2);
  if (!hour || !expect(':')) return std::nullopt;
  const auto minute = digits(2);
  if (!minute || !expect(':')) return std::nullopt;
  const auto second = digits(2);
  if (!second) return std::nullopt;
  // The month's range is tested before daysInMonth uses it as an index, so this order must stay. A
  // leap second (60) is refused.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > daysInMonth(*year, static_cast<unsigned>(*month)) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++count > 9) return std::nullopt;
      nanos = nanos * 10 + (text[at] - '0');
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Pads to nanoseconds: ".25" is read as 25 and gains seven zeros, making 250000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offsetSeconds = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool ahead = text[at] == '+';
    ++at;
    const auto offsetHours = digits(2);
    if (!offsetHours || !expect(':')) return std::nullopt;
    const auto offsetMinutes = digits(2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    // Positive when ahead of UTC, hence subtracted below: 12:00:00+02:00 has an offset of 7200 and
    // means 10:00:00Z.
    offsetSeconds = (ahead ? 1 : -1) * (*offsetHours * 3600 + *offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
      *hour * 3600 + *minute * 60 + *second - offsetSeconds;
  // The fraction counts forward even before 1970: 1969-12-31T23:59:59.999999999Z is second -1,
  // giving -1 microsecond and 999 nanoseconds.
  return PreciseTime{seconds * 1'000'000 + nanos / 1000, static_cast<int>(nanos % 1000)};
}

}  // namespace haulvane::server
