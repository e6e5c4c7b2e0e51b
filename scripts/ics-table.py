#!/usr/bin/python3
"""The occurrences of a calendar feed on local dates, read independently of
the service (icalendar and dateutil), as the table the tests compare with.

  ics-table.py FEED ZONE DATE...   # DATE as YYYY-MM-DD, ZONE an IANA name

Each date's window is its local day in ZONE, read with ZONE's UTC offset at
local noon of that date. Prints one JSON object: date -> list of
{"id", "start_ms", "end_ms", "all_day"}, timed ones first, by start. Only
zoned or UTC date-times are read (floating ones would need the service's
own offset rule).
"""
import datetime
import json
import sys
import zoneinfo

from dateutil import rrule
import icalendar

UTC = datetime.timezone.utc


def ms(t):
    return int(t.timestamp() * 1000)


def as_list(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def zoned(t):
    """The zone rules of the tz database for a zoned date-time (this
    icalendar attaches a fixed-offset zone of the value's own moment)."""
    if isinstance(t, datetime.datetime) and t.tzinfo is not None:
        name = getattr(t.tzinfo, "zone", None)
        if name and name != "UTC":
            return t.replace(tzinfo=zoneinfo.ZoneInfo(name))
    return t


def decoded(component, name):
    return zoned(component.decoded(name)) if component.get(name) is not None else None


def exdates_of(component):
    out = []
    for prop in as_list(component.get("EXDATE")):
        for d in prop.dts:
            out.append(zoned(d.dt))
    return out


def main():
    feed, zone_name, dates = sys.argv[1], sys.argv[2], sys.argv[3:]
    zone = zoneinfo.ZoneInfo(zone_name)
    cal = icalendar.Calendar.from_ical(open(feed, "rb").read())
    events = [c for c in cal.walk("VEVENT")]
    overridden = {}
    for e in events:
        if e.get("RECURRENCE-ID") is not None:
            overridden.setdefault(str(e.get("UID")), []).append(decoded(e, "RECURRENCE-ID"))
    table = {}
    for text in dates:
        day = datetime.date.fromisoformat(text)
        noon = datetime.datetime.combine(day, datetime.time(12), zone)
        offset = noon.utcoffset()
        ws = datetime.datetime.combine(day, datetime.time(0), UTC) - offset
        we = ws + datetime.timedelta(seconds=86399, milliseconds=999)
        found = []
        for e in events:
            uid = str(e.get("UID"))
            start = decoded(e, "DTSTART")
            end = decoded(e, "DTEND")
            rule = e.get("RRULE")
            removed = set(exdates_of(e))
            if e.get("RECURRENCE-ID") is None:
                removed.update(overridden.get(uid, []))
            if not isinstance(start, datetime.datetime):  # all-day
                span = (end - start) if end is not None and end > start else datetime.timedelta(days=1)
                days = [start]
                if rule is not None:
                    r = rrule.rrulestr(rule.to_ical().decode(), dtstart=datetime.datetime.combine(start, datetime.time()))
                    days = [d.date() for d in r.between(datetime.datetime.combine(day - span, datetime.time()),
                                                        datetime.datetime.combine(day, datetime.time()), inc=True)]
                for d in days:
                    if d in removed:
                        continue
                    if d <= day < d + span and (rule is None or d == day or d == start):
                        found.append({"id": uid, "start_ms": ms(ws), "end_ms": ms(we), "all_day": True})
                continue
            duration = (end - start) if end is not None else datetime.timedelta(minutes=30)
            if rule is None:
                starts = [start]
            else:
                r = rrule.rrulestr(rule.to_ical().decode(), dtstart=start)
                starts = r.between(ws - duration, we, inc=True)
            for s in starts:
                if any(isinstance(x, datetime.datetime) and x == s for x in removed):
                    continue
                if ws < s + duration and s <= we:
                    found.append({"id": uid, "start_ms": ms(s), "end_ms": ms(s + duration), "all_day": False})
        found.sort(key=lambda o: (o["all_day"], o["start_ms"]))
        table[text] = found
    print(json.dumps(table, sort_keys=True))


main()
