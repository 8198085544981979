#!/usr/bin/python3
"""pyodbc in its defaults (autocommit off) on the numbers table: decimals written and searched
as pyodbc binds them, the currency range, manual-commit mode; then python3-dbfread reads the
stored bytes on its own. Fails with an assertion.

usage: clients_numbers.py <dbf folder>   (ODBCSYSINI names the folder of odbcinst.ini)
"""
import decimal
import os
import struct
import sys

import dbfread
import pyodbc

folder = sys.argv[1]
D = decimal.Decimal


def refused(state, statement, *parameters):
    try:
        cursor.execute(statement, *parameters)
    except pyodbc.Error as error:
        assert error.args[0] == state, (statement, error.args)
        return error.args[1]
    raise AssertionError("accepted: %s %r" % (statement, parameters))


connection = pyodbc.connect(
    "Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=%s;" % folder)
assert connection.autocommit is False
cursor = connection.cursor()
insert = "INSERT INTO numeros (clave, nnum, nbig, fnum, bnum, ynum) VALUES (?, ?, ?, ?, ?, ?)"
cursor.execute(insert, "a", D("12.34"), D("123456789012345.6789"), D("-1.5"), D("2.25"),
               D("1234567890123.4567"))
cursor.execute(insert, "max", D("-0.005"), D("-12345678901234.5678"), D("0.0005"), 0.5,
               D("922337203685477.5807"))
cursor.execute(insert, "min", D("99999.995"), D("0"), D("1e3"), D("-7"), D("-922337203685477.5808"))
cursor.execute("INSERT INTO numeros (clave, piezas, nnum) VALUES (?, ?, ?)", "text", "42", " 8.5 ")
connection.commit()

# The same numbers as text, as other clients send them, also in a search.
assert cursor.execute("SELECT clave FROM numeros WHERE nnum = ?", "12.34").fetchone()[0] == "a" + " " * 9
assert cursor.execute("SELECT clave FROM numeros WHERE ynum = ?",
                      D("922337203685477.5807")).fetchone()[0].rstrip() == "max"
assert cursor.execute("SELECT clave FROM numeros WHERE ynum == ?",
                      "-922337203685477.5808").fetchone()[0].rstrip() == "min"
assert cursor.execute("SELECT ynum FROM numeros WHERE clave == ?", "max").fetchone()[0] == \
    D("922337203685477.5807")
assert cursor.execute("SELECT ynum FROM numeros WHERE clave == ?", "min").fetchone()[0] == \
    D("-922337203685477.5808")
assert cursor.execute("SELECT COUNT(*) FROM numeros WHERE bnum = ?", "2.25").fetchone()[0] == 1
assert cursor.execute("SELECT COUNT(*) FROM numeros WHERE ynum = ?",
                      "1234567890123.45670").fetchone()[0] == 1
assert cursor.execute("SELECT clave FROM numeros WHERE ynum = ?",
                      "0.00001").fetchall() == []  # not rounded to the 0 of "text"

# Out of the field's range, and text that is no number.
refused("22003", "INSERT INTO numeros (clave, ynum) VALUES (?, ?)", "over", D("922337203685477.5808"))
refused("22003", "INSERT INTO numeros (clave, nnum) VALUES (?, ?)", "over", D("9999999.995"))
refused("22018", "INSERT INTO numeros (clave, nnum) VALUES (?, ?)", "bad", "12,5")
refused("22018", "INSERT INTO numeros (clave, piezas) VALUES (?, ?)", "bad", "2.5")
refused("22018", "SELECT clave FROM numeros WHERE nnum = ?", "doce")
refused("22018", "SELECT clave FROM numeros WHERE nnum = '12.34'")  # a literal stays text

# Counts ODBC keeps in 16 bits are refused before they could wrap.
assert "more than 255 columns" in refused("HYC00", "SELECT " + ", ".join(["clave"] * 40000) +
                                          " FROM numeros")
cursor.execute("SELECT " + ", ".join(["clave"] * 255) + " FROM numeros")
assert len(cursor.description) == 255
markers = "SELECT clave FROM numeros WHERE clave == ?" + " AND clave == ?" * 32767
assert "more than 32767 parameter markers" in refused("HYC00", markers)

# Manual-commit mode: each change is stored at once; ROLLBACK says it cannot undo it.
cursor.execute("UPDATE numeros SET fnum = ? WHERE clave == ?", D("2.5"), "a")
try:
    connection.rollback()
    raise AssertionError("ROLLBACK after a change succeeded")
except pyodbc.Error as error:
    assert error.args[0] == "25000", error.args
    assert "already stored" in error.args[1], error.args
connection.rollback()  # nothing changed since: nothing to refuse
cursor.execute("UPDATE numeros SET fnum = ? WHERE clave == ?", D("2.75"), "a")
connection.commit()
connection.rollback()
connection.close()

# What python3-dbfread reads from the file, byte for byte.
rows = {r["CLAVE"].rstrip(b" ").decode(): r
        for r in dbfread.DBF(os.path.join(folder, "numeros.dbf"), raw=True,
                                 ignore_missing_memofile=True)}
assert rows["a"]["NNUM"] == b"     12.34", rows["a"]
assert rows["a"]["NBIG"] == b"123456789012345.6789", rows["a"]
assert rows["a"]["FNUM"] == b"       2.750", rows["a"]
assert rows["max"]["NNUM"] == b"     -0.01", rows["max"]
assert rows["max"]["NBIG"] == b"-12345678901234.5678", rows["max"]
assert rows["max"]["FNUM"] == b"       0.001", rows["max"]
assert rows["min"]["NNUM"] == b" 100000.00", rows["min"]
assert rows["min"]["FNUM"] == b"    1000.000", rows["min"]
currency = {k: struct.unpack("<q", r["YNUM"])[0] for k, r in rows.items()}
assert currency == {"a": 12345678901234567, "max": 9223372036854775807,
                    "min": -9223372036854775808, "text": 0}, currency
typed = {r["CLAVE"].rstrip(): r for r in dbfread.DBF(os.path.join(folder, "numeros.dbf"),
                                                      ignore_missing_memofile=True)}
assert typed["text"]["PIEZAS"] == 42 and rows["text"]["NNUM"] == b"      8.50", typed["text"]
assert typed["a"]["BNUM"] == 2.25 and typed["min"]["BNUM"] == -7.0, typed
print("clients numbers ok")
