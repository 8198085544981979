#!/usr/bin/python3
"""The FoxPro SQL a person types, through pyodbc in its defaults: each WHERE and ORDER BY
against the answer computed from python3-dbfread's reading of the same file. Fails with an
assertion.

usage: pyodbc_grammar.py <dbf folder>   (ODBCSYSINI names the folder of odbcinst.ini; the folder
holds clientes.dbf, empty, and nulos.dbf with a nullable SALDO)
"""
import datetime
import decimal
import os
import sys

import dbfread
import pyodbc

folder = sys.argv[1]
connection = pyodbc.connect(
    "Driver={Microsoft Visual FoxPro Driver}; SourceType=DBF; SourceDB=%s;" % folder)
cursor = connection.cursor()
D = decimal.Decimal
day = datetime.date
people = [
    ("C01", "Maria", D("150.25"), day(2019, 5, 1), True, 3),
    ("C02", "Mario", D("-20.00"), day(2020, 1, 1), False, 1),
    ("C03", "Ana", D("0"), day(2018, 12, 31), True, 3),
    ("C04", "marta", D("999.99"), day(2021, 7, 15), True, 7),
    ("C05", "Zoe", D("10.00"), day(2019, 12, 31), False, 3),
    ("C06", "Luz", D("200.00"), day(2020, 2, 29), True, 0),
    ("C07", "M", D("550.50"), day(2017, 1, 1), False, 2),
    ("C08", "Ma_ia", D("75.00"), day(2022, 3, 3), True, 3),
    ("C09", "Pablo", D("-600.00"), day(2019, 6, 30), True, 5),
]
for person in people:
    cursor.execute("INSERT INTO clientes VALUES (?, ?, ?, ?, ?, ?)", *person)
connection.commit()

records = list(dbfread.DBF(os.path.join(folder, "clientes.dbf"), ignore_missing_memofile=True))
assert len(records) == len(people), records

cases = [
    ("saldo > ?", [100], lambda r: r["SALDO"] > 100),
    ("saldo <= ? AND activo = ?", [50, True], lambda r: r["SALDO"] <= 50 and r["ACTIVO"]),
    ("clave <> ?", ["C03"], lambda r: r["CLAVE"] != "C03"),
    ("clave != 'C03' AND clave # 'C04'", [], lambda r: r["CLAVE"] not in ("C03", "C04")),
    ("clave == ? OR saldo >= ?", ["C02", 500], lambda r: r["CLAVE"] == "C02" or r["SALDO"] >= 500),
    ("NOT (saldo BETWEEN ? AND ?)", [10, 200], lambda r: not 10 <= r["SALDO"] <= 200),
    ("saldo NOT BETWEEN -20 AND 0", [], lambda r: not -20 <= r["SALDO"] <= 0),
    ("clave IN (?, ?, 'C09')", ["C01", "C05"], lambda r: r["CLAVE"] in ("C01", "C05", "C09")),
    ("clave NOT IN ('C01', 'C02')", [], lambda r: r["CLAVE"] not in ("C01", "C02")),
    ("nombre LIKE ?", ["Ma%"], lambda r: r["NOMBRE"].startswith("Ma")),
    ("nombre LIKE 'Mar_a'", [], lambda r: r["NOMBRE"] in ("Maria", "Marta")),
    ("nombre LIKE '_a%' AND NOT activo = .T.", [],
     lambda r: len(r["NOMBRE"]) > 1 and r["NOMBRE"][1] == "a" and not r["ACTIVO"]),
    ("nombre NOT LIKE '%a%'", [], lambda r: "a" not in r["NOMBRE"]),
    ("nombre < 'M'", [], lambda r: r["NOMBRE"] < "M"),
    ("nombre >= 'M' AND nombre < 'N'", [], lambda r: "M" <= r["NOMBRE"] < "N"),
    ("alta < {d '2020-01-01'}", [], lambda r: r["ALTA"] < day(2020, 1, 1)),
    ("alta BETWEEN ? AND ?", [day(2019, 6, 30), day(2020, 2, 29)],
     lambda r: day(2019, 6, 30) <= r["ALTA"] <= day(2020, 2, 29)),
    ("piezas != 3 AND (saldo < 0 OR saldo > 500)", [],
     lambda r: r["PIEZAS"] != 3 and (r["SALDO"] < 0 or r["SALDO"] > 500)),
    ("(piezas = 3 OR piezas = 0) AND NOT (activo = .F. OR saldo > 100)", [],
     lambda r: r["PIEZAS"] in (3, 0) and not (not r["ACTIVO"] or r["SALDO"] > 100)),
    ("saldo > ?", ["75.5"], lambda r: r["SALDO"] > D("75.5")),  # a decimal as text
    ("EMPTY(saldo) OR EMPTY(piezas)", [], lambda r: r["SALDO"] == 0 or r["PIEZAS"] == 0),
    ("NOT EMPTY(nombre) AND NOT EMPTY(alta)", [], lambda r: r["NOMBRE"] != ""),
]
for where, parameters, wanted in cases:
    got = [r.clave.rstrip() for r in
           cursor.execute("SELECT clave FROM clientes WHERE " + where, *parameters)]
    expected = [r["CLAVE"] for r in records if wanted(r)]
    assert got == expected, (where, got, expected)
    count = cursor.execute("SELECT COUNT(*) FROM clientes WHERE " + where, *parameters).fetchone()[0]
    assert count == len(expected), (where, count)

orders = [
    ("SELECT clave FROM clientes WHERE saldo > 0 ORDER BY saldo DESC, clave",
     sorted((r for r in records if r["SALDO"] > 0), key=lambda r: (-r["SALDO"], r["CLAVE"]))),
    ("SELECT clave, piezas FROM clientes ORDER BY 2, alta DESC",
     sorted(records, key=lambda r: (r["PIEZAS"], -r["ALTA"].toordinal()))),
    ("SELECT clave, nombre AS quien FROM clientes ORDER BY quien ASC",
     sorted(records, key=lambda r: r["NOMBRE"].encode())),
    # TOP takes the records tied with the last one too, as FoxPro does.
    ("SELECT TOP 2 clave FROM clientes ORDER BY piezas DESC",
     sorted(records, key=lambda r: -r["PIEZAS"])[:2]),
    ("SELECT TOP 3 clave FROM clientes ORDER BY piezas DESC",
     [r for r in records if r["PIEZAS"] >= 3 and r["PIEZAS"] != 3] +
     [r for r in records if r["PIEZAS"] == 3]),
]
# GROUP BY with COUNT, SUM, MIN, MAX and AVG, in the order of the grouped fields.
grouped = [tuple(r) for r in cursor.execute(
    "SELECT piezas, COUNT(*), SUM(saldo), MIN(nombre), MAX(alta), AVG(saldo) FROM clientes "
    "WHERE clave <> 'C09' GROUP BY piezas")]
expected = []
for pieces in sorted({r["PIEZAS"] for r in records if r["CLAVE"] != "C09"}):
    group = [r for r in records if r["PIEZAS"] == pieces and r["CLAVE"] != "C09"]
    total = sum(r["SALDO"] for r in group)
    expected.append((pieces, len(group), float(total), min(r["NOMBRE"].encode() for r in group),
                     max(r["ALTA"] for r in group), float(total) / len(group)))
got = [(p, n, s, lo.rstrip().encode(), hi, a) for p, n, s, lo, hi, a in grouped]
assert len(got) == len(expected), (got, expected)
for row, want in zip(got, expected):
    assert row[:5] == want[:5] and abs(row[5] - want[5]) < 1e-9, (row, want)
ranked = [tuple(r) for r in cursor.execute(
    "SELECT activo, COUNT(*) AS cuantos FROM clientes GROUP BY activo ORDER BY cuantos DESC")]
assert ranked == [(True, 6), (False, 3)], ranked
having = [tuple(r) for r in cursor.execute(
    "SELECT piezas, COUNT(*) AS n, SUM(saldo) AS total FROM clientes GROUP BY piezas "
    "HAVING n > ? OR total < 0 ORDER BY n DESC, piezas", 1)]
want = []
for pieces in {r["PIEZAS"] for r in records}:
    group = [r for r in records if r["PIEZAS"] == pieces]
    total = float(sum(r["SALDO"] for r in group))
    if len(group) > 1 or total < 0:
        want.append((pieces, len(group), total))
want.sort(key=lambda w: (-w[1], w[0]))
assert having == want, (having, want)
empty = cursor.execute("SELECT COUNT(*), SUM(saldo), MAX(clave) FROM clientes WHERE clave = 'x'")
assert tuple(empty.fetchone()) == (0, None, None)

distinct = [tuple(r) for r in cursor.execute(
    "SELECT DISTINCT activo, piezas FROM clientes ORDER BY piezas, activo")]
expected = sorted({(r["ACTIVO"], r["PIEZAS"]) for r in records}, key=lambda p: (p[1], p[0]))
assert distinct == expected, (distinct, expected)
for statement, expected in orders:
    got = [r[0].rstrip() for r in cursor.execute(statement)]
    assert got == [r["CLAVE"] for r in expected], (statement, got)

# NULL is neither equal nor unequal to anything: IS NULL finds it, NOT does not.
for values in (("N1", None), ("N2", D("5")), ("N3", D("-5"))):
    cursor.execute("INSERT INTO nulos VALUES (?, ?)", *values)
null_cases = [
    ("saldo IS NULL", ["N1"]),
    ("saldo IS NOT NULL", ["N2", "N3"]),
    ("saldo > 0 OR saldo IS NULL", ["N1", "N2"]),
    ("NOT saldo > 0", ["N3"]),
    ("saldo IN (5, NULL)", ["N2"]),
    ("NOT saldo IN (5, NULL)", []),
    ("saldo <> 5", ["N3"]),
]
for where, expected in null_cases:
    got = [r.clave.rstrip() for r in cursor.execute("SELECT clave FROM nulos WHERE " + where)]
    assert got == expected, (where, got)
ordered = [r.clave.rstrip() for r in cursor.execute("SELECT clave FROM nulos ORDER BY saldo")]
assert ordered == ["N1", "N3", "N2"], ordered  # NULL first

for refused, named in [("SELECT clave FROM clientes GROUP BY clave HAVING COUNT(*) > 1",
                        "HAVING on COUNT()"),
                       ("SELECT clave FROM clientes HAVING clave = 'a'", "HAVING needs GROUP BY"),
                       ("SELECT TOP 2 clave FROM clientes", "TOP needs ORDER BY"),
                       ("SELECT clave FROM clientes WHERE nombre LIKE 'a' ESCAPE '!'", "ESCAPE"),
                       ("SELECT clave FROM clientes WHERE saldo = 'x'", "mismatch")]:
    try:
        cursor.execute(refused)
        raise AssertionError("accepted: " + refused)
    except pyodbc.Error as error:
        assert named in error.args[1], (refused, error.args)
# CREATE TABLE with FoxPro's field types; every type written and read back, also by dbfread.
cursor.execute("CREATE TABLE nueva (clave C(8) PRIMARY KEY, nota V(20) NULL, cant N(13,3), "
               "tasa F(10,4), piezas I, peso B(2), precio Y, alta D, cambio T, activo L, "
               "texto M)")
row = ("K1", "hola", D("123456789.125"), D("3.1416"), -7, 2.5, D("922337203685477.5807"),
       day(2024, 2, 29), datetime.datetime(2024, 2, 29, 23, 59, 58), True, "memo " * 300)
cursor.execute("INSERT INTO nueva VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", *row)
cursor.execute("INSERT INTO nueva (clave, nota) VALUES ('K2', NULL)")
back = tuple(cursor.execute("SELECT * FROM nueva WHERE clave == 'K1'").fetchone())
assert (back[0].rstrip(),) + back[1:] == row, back
theirs = {r["CLAVE"]: r for r in dbfread.DBF(os.path.join(folder, "nueva.dbf"))}
assert theirs["K1"]["CANT"] == 123456789.125 and theirs["K1"]["PIEZAS"] == -7, theirs["K1"]
assert theirs["K1"]["TEXTO"] == "memo " * 300 and theirs["K1"]["ALTA"] == day(2024, 2, 29)
assert theirs["K1"]["CAMBIO"] == datetime.datetime(2024, 2, 29, 23, 59, 58), theirs["K1"]
assert [r.index_name for r in cursor.statistics("nueva", unique=True)][1:] == ["clave"]
for refused, state in [("INSERT INTO nueva (clave) VALUES ('K1')", "23000"),
                       ("CREATE TABLE nueva (a C(1))", "HY000"),
                       ("CREATE TABLE otra (a C)", "42000"),
                       ("CREATE TABLE otra (a X(3))", "HYC00"),
                       ("CREATE TABLE ../fuera (a C(1))", "42000"),
                       ("DROP TABLE nueva", "HYC00")]:
    try:
        cursor.execute(refused)
        raise AssertionError("accepted: " + refused)
    except pyodbc.Error as error:
        assert error.args[0] == state, (refused, error.args)
assert not os.path.exists(os.path.join(folder, "otra.dbf"))
assert not os.path.exists(os.path.join(os.path.dirname(folder), "fuera.dbf"))
connection.close()
print("pyodbc grammar ok")
