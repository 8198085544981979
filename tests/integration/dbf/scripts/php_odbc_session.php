<?php
// PHP's odbc extension through unixODBC, in its defaults (autocommit on, parameters bound as
// the driver describes them and sent as text, long values read 4096 bytes at a time): the
// numbers table written and searched exactly, then a table of every FoxPro field type created,
// written and read back value for value. Exits non-zero on the first difference.
//
// usage: php php_odbc_session.php <dbf folder>   (ODBCSYSINI names the folder of odbcinst.ini)

$folder = $argv[1] ?? null;
if ($folder === null) {
    fwrite(STDERR, "usage: php_odbc_session.php <dbf folder>\n");
    exit(2);
}

function fail(string $what): void
{
    fwrite(STDERR, $what . "\n");
    exit(1);
}

function check($got, $want, string $what): void
{
    if ($got !== $want) {
        fail("$what: got " . var_export($got, true) . ", want " . var_export($want, true));
    }
}

function run($db, string $statement, array $values = [])
{
    $prepared = odbc_prepare($db, $statement);
    if ($prepared === false || !odbc_execute($prepared, $values)) {
        fail("failed: $statement: " . odbc_error($db) . " " . odbc_errormsg($db));
    }
    return $prepared;
}

// The rows of a SELECT; `longRead` bytes of long values at a time where given (PHP's default
// of 4096 cuts longer ones itself).
function rows($db, string $statement, array $values = [], int $longRead = 0): array
{
    $result = run($db, $statement, $values);
    if ($longRead > 0) {
        odbc_longreadlen($result, $longRead);
    }
    $rows = [];
    while (($row = odbc_fetch_array($result)) !== false) {
        $rows[] = $row;
    }
    return $rows;
}

$db = odbc_connect(
    "Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;SourceDB=$folder", "", "");
if ($db === false) {
    fail("connect: " . odbc_errormsg());
}
check(odbc_autocommit($db), 1, "autocommit by default");

// Numbers as PHP sends every parameter: text, converted digit for digit by the driver.
run($db, "INSERT INTO numeros (clave, nnum, nbig, fnum, bnum, ynum, piezas) VALUES (?, ?, ?, ?, ?, ?, ?)",
    ["php", "-7.25", "-98765432109876.5432", "0.001", "0.375", "922337203685477.5807", "-12"]);
$found = rows($db, "SELECT nnum, nbig, fnum, bnum, ynum, piezas FROM numeros WHERE nbig = ? AND ynum = ?",
    ["-98765432109876.5432", "922337203685477.5807"]);
check(count($found), 1, "rows found by their numbers");
check($found[0], ["nnum" => "-7.25", "nbig" => "-98765432109876.5432", "fnum" => "0.001",
                  "bnum" => "0.375", "ynum" => "922337203685477.5807", "piezas" => "-12"],
      "numbers read back");
$refused = @odbc_execute(odbc_prepare($db, "UPDATE numeros SET nnum = ? WHERE clave == ?"),
                         ["siete", "php"]);
check($refused, false, "text that is no number");
// PHP's odbc is an ODBC 2 application: unixODBC gives it 22018 by its ODBC 2 name.
check(odbc_error($db), "22005", "state of the refused number");

// Every field type through a table this client creates.
run($db, "CREATE TABLE phptipos (clave C(8) PRIMARY KEY, nota V(20) NULL, cant N(13,3), " .
         "tasa F(10,4), piezas I, peso B(2), precio Y, alta D, cambio T, activo L, texto M)");
$memo = str_repeat("memo ñandú € ", 200);  // within PHP's default read of long values
$row = ["K1", "hola", "123456789.125", "3.1416", "-7", "2.5", "-922337203685477.5808",
        "2024-02-29", "2024-02-29 23:59:58", "1", $memo];
run($db, "INSERT INTO phptipos VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", $row);
run($db, "INSERT INTO phptipos (clave, nota, activo) VALUES ('K2', NULL, .F.)");
$long = str_repeat("más de 4096 bytes ", 600);
run($db, "INSERT INTO phptipos (clave, texto) VALUES (?, ?)", ["K3", $long]);
$back = rows($db, "SELECT * FROM phptipos WHERE clave < 'K3' ORDER BY clave");
check(count($back), 2, "rows of phptipos");
check(array_values($back[0]),
      ["K1      ", "hola", "123456789.125", "3.1416", "-7", "2.5", "-922337203685477.5808",
       "2024-02-29", "2024-02-29 23:59:58", "1", $memo],
      "every type read back");
check($back[1]["nota"], null, "NULL read back");
check($back[1]["activo"], "0", "logical false");
check(rows($db, "SELECT texto FROM phptipos WHERE clave == 'K3'", [], 1 << 20)[0]["texto"], $long,
      "a long memo read whole");
$duplicate = @odbc_execute(odbc_prepare($db, "INSERT INTO phptipos (clave) VALUES (?)"), ["K1"]);
check($duplicate, false, "a second K1");
check(odbc_error($db), "23000", "state of the duplicate key");
odbc_close($db);
print("php odbc ok\n");
