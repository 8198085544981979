#!/usr/bin/python3
"""A person's session with pyodbc through unixODBC: connects with the FoxPro connection text and
runs the statements the agent sends with Python's own parameter types. Fails with an assertion.

usage: pyodbc_session.py <dbf folder>   (ODBCSYSINI names the folder of odbcinst.ini)
"""
import datetime
import decimal
import sys

import pyodbc

import foxpro_connection

folder = sys.argv[1]
connection = foxpro_connection.connect(folder)
cursor = connection.cursor()
cursor.execute("SET REPROCESS TO 30")

cursor.execute(
    "INSERT INTO `arts` (`numart`,`almacen`,`descrip`,`existencia`,`piezas`,`precio`,`alta`,"
    "`cambio`,`activo`,`notas`) VALUES (?,?,?,?,?,?,?,?,?,?)",
    "A001", "01", "Ñandú €", 12.5, 3, decimal.Decimal("19.99"), datetime.date(2019, 8, 31),
    datetime.datetime(2019, 8, 31, 10, 11, 12), True, "nota " * 1000)
assert cursor.rowcount == 1
cursor.execute("INSERT INTO arts (numart, almacen, existencia) VALUES (?, ?, ?)", "B002", "01", 4)

row = cursor.execute("SELECT * FROM arts WHERE NUMART == ?", "A001").fetchone()
assert row.numart == "A001" + " " * 16, row.numart
assert row.descrip.rstrip() == "Ñandú €", row.descrip
assert row.existencia == decimal.Decimal("12.50"), row.existencia
assert row.piezas == 3
assert row.precio == decimal.Decimal("19.9900"), row.precio
assert row.alta == datetime.date(2019, 8, 31)
assert row.cambio == datetime.datetime(2019, 8, 31, 10, 11, 12)
assert row.activo is True
assert row.notas == "nota " * 1000

cursor.execute("UPDATE `arts` SET `existencia`=? WHERE NUMART+ALMACEN == ?",
               7.25, "A001" + " " * 16 + "01")
assert cursor.rowcount == 1, cursor.rowcount
cursor.execute("UPDATE arts SET existencia=? WHERE numart == ?", 1, "none")
assert cursor.rowcount == 0
total = cursor.execute("SELECT SUM(existencia)\n\t\tFROM arts WHERE numart == ?", "A001").fetchone()[0]
assert total == 7.25, total
assert cursor.execute("SELECT COUNT(1) FROM arts WHERE alta == ?",
                      datetime.date(2019, 8, 31)).fetchone()[0] == 1
cursor.execute("DELETE FROM arts WHERE NUMART == ?", "B002")
assert cursor.rowcount == 1
assert [r.numart.rstrip() for r in cursor.execute("SELECT numart FROM arts")] == ["A001"]

assert [r.numart.rstrip() for r in cursor.execute("SELECT numart FROM arts WHERE numart LIKE ?",
                                                  "A%")] == ["A001"]
try:
    cursor.execute("SELECT numart FROM arts UNION SELECT numart FROM arts")
    raise AssertionError("UNION accepted")
except pyodbc.Error as error:
    assert error.args[0] == "HYC00", error.args
    assert "'UNION' is not supported" in error.args[1], error.args

tables = sorted(t.table_name.lower() for t in cursor.tables())
assert "arts" in tables, tables
columns = [c.column_name for c in cursor.columns(table="arts")]
assert columns[:3] == ["numart", "almacen", "descrip"], columns
print("pyodbc session ok")
