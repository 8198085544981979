#!/usr/bin/python3
"""Writes FoxPro tables that carry a structural index through pyodbc and unixODBC: statements
succeed on the table whose tags are kept, a candidate duplicate is refused (SQLSTATE 23000) with
the table and its index unchanged, a table with a tag that cannot be kept is refused with the
files unchanged; python3-dbfread then reads the records back. Fails with an assertion.

usage: pyodbc_indexed.py <dbf folder>   (ODBCSYSINI names the folder of odbcinst.ini)
The folder holds arts.dbf (tags NUMART candidate, DESCRIP, PIEZAS) and fechas.dbf (a tag on a
datetime field).
"""
import os
import sys

import dbfread
import pyodbc

import foxpro_connection

folder = sys.argv[1]
connection = foxpro_connection.connect(folder)
cursor = connection.cursor()


def files(*names):
    return [open(os.path.join(folder, name), "rb").read() for name in names]


for i in range(200):
    cursor.execute("INSERT INTO arts (numart, descrip, piezas) VALUES (?, ?, ?)",
                   "P%03d" % i, "pieza %d" % (i % 13), i % 5)
cursor.execute("UPDATE arts SET piezas = ? WHERE numart == ?", 77, "P010")
assert cursor.rowcount == 1
cursor.execute("DELETE FROM arts WHERE piezas = ?", 3)
assert cursor.rowcount == 40, cursor.rowcount
assert cursor.execute("SELECT COUNT(1) FROM arts WHERE piezas = ?", 77).fetchone()[0] == 1

before = files("arts.dbf", "arts.cdx")
try:
    cursor.execute("INSERT INTO arts (numart) VALUES (?)", "P005")
    raise AssertionError("a candidate duplicate was accepted")
except pyodbc.IntegrityError as error:
    assert error.args[0] == "23000", error.args
    assert "Uniqueness of index NUMART is violated" in error.args[1], error.args
assert files("arts.dbf", "arts.cdx") == before

before = files("fechas.dbf", "fechas.cdx")
try:
    cursor.execute("INSERT INTO fechas (nombre) VALUES (?)", "x")
    raise AssertionError("a table with a datetime tag was written")
except pyodbc.Error as error:
    assert "Table fechas.dbf is not written: its index fechas.cdx tag CAMBIO" in error.args[1], \
        error.args
assert files("fechas.dbf", "fechas.cdx") == before

records = list(dbfread.DBF(os.path.join(folder, "arts.dbf")))
assert len(records) == 160, len(records)
assert sorted(r["NUMART"] for r in records)[:2] == ["P000", "P001"]
assert [r["PIEZAS"] for r in records if r["NUMART"] == "P010"] == [77]
print("pyodbc indexed ok")
