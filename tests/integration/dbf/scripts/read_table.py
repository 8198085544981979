#!/usr/bin/python3
"""Prints the live records of a table as JSON, read by python3-dbfread and by python3-dbf.

usage: read_table.py <table.dbf> [--dbfread-only]   (python3-dbf reads no V, Q or W fields)
Output: {"dbfread": [[...], ...], "dbf": [[...], ...]} with text right-trimmed, numbers as
floats, dates as YYYY-MM-DD and date-times as YYYY-MM-DD HH:MM:SS.
"""
import datetime
import decimal
import json
import sys

import dbf
import dbfread


def plain(value):
    if value is None:
        return None
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float, decimal.Decimal)):
        return float(value)
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, datetime.date):
        return value.strftime("%Y-%m-%d")
    if isinstance(value, bytes):
        return value.hex()
    return str(value).rstrip()


def with_dbfread(path):
    table = dbfread.DBF(path, char_decode_errors="strict")
    memos = [field.type == "M" for field in table.fields]
    # dbfread gives None for a memo field that points to no memo: an empty text.
    return [[("" if memo and v is None else plain(v)) for v, memo in zip(record.values(), memos)]
            for record in table]


def with_dbf(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    rows = []
    for record in table:
        if dbf.is_deleted(record):
            continue
        row = []
        for name in table.field_names:
            value = record[name]
            if isinstance(value, dbf.DateTime):
                value = value._datetime if value else None
            elif isinstance(value, dbf.Date):
                value = value._date if value else None
            elif isinstance(value, dbf.Logical):
                value = bool(value)
            row.append(plain(value))
        rows.append(row)
    table.close()
    return rows


readings = {"dbfread": with_dbfread(sys.argv[1])}
if "--dbfread-only" not in sys.argv[2:]:
    readings["dbf"] = with_dbf(sys.argv[1])
print(json.dumps(readings))
