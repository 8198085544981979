#!/usr/bin/python3
"""The catalog as pyodbc reads it, in its defaults: every type (sorted by DATA_TYPE), the
structural index of arts (NUMART candidate, DESCRIP on UPPER(descrip) FOR !DELETED(), PIEZAS) as
statistics, primary key and row identifier. Fails with an assertion.

usage: pyodbc_catalog.py <dbf folder>   (ODBCSYSINI names the folder of odbcinst.ini)
"""
import sys

import pyodbc

SQL_TABLE_STAT, SQL_INDEX_OTHER = 0, 3  # sqlext.h

folder = sys.argv[1]
connection = pyodbc.connect(
    "Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=%s;" % folder)
cursor = connection.cursor()

types = [(row.type_name, row.data_type) for row in cursor.getTypeInfo()]
codes = [code for _, code in types]
assert codes == sorted(codes), types
for wanted in (pyodbc.SQL_CHAR, pyodbc.SQL_VARCHAR, pyodbc.SQL_LONGVARCHAR, pyodbc.SQL_WCHAR,
               pyodbc.SQL_WVARCHAR, pyodbc.SQL_DECIMAL, pyodbc.SQL_NUMERIC, pyodbc.SQL_INTEGER,
               pyodbc.SQL_DOUBLE, pyodbc.SQL_TYPE_DATE, pyodbc.SQL_TYPE_TIMESTAMP, pyodbc.SQL_BIT):
    assert wanted in codes, (wanted, types)
assert [r.type_name for r in cursor.getTypeInfo(pyodbc.SQL_VARCHAR)] == ["VARCHAR"]
currency = [r for r in cursor.getTypeInfo(pyodbc.SQL_DECIMAL) if r.type_name == "CURRENCY"]
assert len(currency) == 1 and currency[0].fixed_prec_scale == 1 and currency[0].maximum_scale == 4

stats = [(r.type, r.non_unique, r.index_name, r.ordinal_position, r.column_name, r.asc_or_desc,
          r.filter_condition, r.cardinality) for r in cursor.statistics("arts")]
assert stats == [
    (SQL_TABLE_STAT, None, None, None, None, None, None, 3),
    (SQL_INDEX_OTHER, 0, "numart", 1, "numart", "A", None, None),
    (SQL_INDEX_OTHER, 1, "descrip", 1, "UPPER(descrip)", "A", "!DELETED()", None),
    (SQL_INDEX_OTHER, 1, "piezas", 1, "piezas", "A", None, None),
], stats
assert [r.index_name for r in cursor.statistics("ARTS", unique=True)][1:] == ["numart"]

keys = [(r.table_name, r.column_name, r.key_seq, r.pk_name) for r in cursor.primaryKeys("arts")]
assert keys == [("arts", "numart", 1, "numart")], keys
rowid = [(r.column_name, r.data_type, r.column_size) for r in cursor.rowIdColumns("arts")]
assert rowid == [("numart", pyodbc.SQL_WCHAR, 20)], rowid
assert list(cursor.rowVerColumns("arts")) == []
assert list(cursor.primaryKeys("fechas")) == []  # no candidate tag

try:
    cursor.statistics("nothere").fetchall()
    raise AssertionError("statistics of a missing table")
except pyodbc.Error as error:
    assert error.args[0] == "42S02", error.args
print("pyodbc catalog ok")
