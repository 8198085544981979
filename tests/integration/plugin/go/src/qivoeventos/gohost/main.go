// gohost starts an event plugin with HashiCorp's go-plugin, exactly as a Go host would, and
// runs one scenario against it. It prints "ok" and exits 0 when every check held; otherwise it
// prints the first failure and exits 1.
//
//	gohost check   <plugin>            the behaviour of the test plugins (Go or C++)
//	gohost ejemplo <plugin>            the example plugin of the repository
//	gohost bench   <plugin> <seconds>  FilterEvent round trips of a 2 KB event, one caller
package main

import (
	"bytes"
	"fmt"
	"io/ioutil"
	"os"
	"os/exec"
	"strconv"
	"strings"
	"sync"
	"time"

	hclog "github.com/hashicorp/go-hclog"
	plugin "github.com/hashicorp/go-plugin"

	"qivoeventos/eventos"
)

func fail(format string, args ...interface{}) {
	fmt.Printf("FALLO: "+format+"\n", args...)
	plugin.CleanupClients()
	os.Exit(1)
}

func start(path string, arg string) (*plugin.Client, eventos.EventPlugin) {
	client := plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig:  eventos.Handshake,
		Plugins:          map[string]plugin.Plugin{eventos.PluginName: &eventos.Definition{}},
		Cmd:              exec.Command(path, arg),
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolNetRPC},
		StartTimeout:     20 * time.Second,
		Logger:           hclog.New(&hclog.LoggerOptions{Name: "plugin", Output: ioutil.Discard}),
	})
	rpc, err := client.Client()
	if err != nil {
		fail("conectar: %v", err)
	}
	raw, err := rpc.Dispense(eventos.PluginName)
	if err != nil {
		fail("dispense: %v", err)
	}
	return client, raw.(eventos.EventPlugin)
}

func expect(what string, got []byte, err error, want string) {
	if err != nil {
		fail("%s: error %v", what, err)
	}
	if string(got) != want {
		fail("%s: %q, se esperaba %q", what, abbrev(got), abbrev([]byte(want)))
	}
}

func abbrev(b []byte) string {
	if len(b) > 80 {
		return string(b[:80]) + fmt.Sprintf("...(%d bytes)", len(b))
	}
	return string(b)
}

func args(tipo, evento string) eventos.EventPluginArgs {
	return eventos.EventPluginArgs{TipoProcesamiento: "local", TipoEvento: tipo, Evento: []byte(evento)}
}

// stop asks the plugin to quit and fails when it was not gone well before go-plugin's 2 s
// grace period ran out, i.e. when it did not honour Control.Quit.
func stop(client *plugin.Client) {
	began := time.Now()
	client.Kill()
	if !client.Exited() {
		fail("el plugin sigue vivo despues de Kill")
	}
	if elapsed := time.Since(began); elapsed > 1500*time.Millisecond {
		fail("el plugin no termino con Control.Quit (%v)", elapsed)
	}
}

func check(path string) {
	client, p := start(path, "/datos/empresa")
	out, err := p.SetConfigODBC("/datos/empresa")
	expect("SetConfigODBC", out, err, "")
	out, err = p.SetConfigMySQL(eventos.ConfigMYSQL{User: "sync", Pswd: "clave", Host: "127.0.0.1", Port: "3306", Name: "empresa"})
	expect("SetConfigMySQL", out, err, "")
	out, err = p.FilterEvent(eventos.EventPluginArgs{TipoProcesamiento: "remoto", TipoEvento: "ALTA", Evento: []byte("<event/>")})
	expect("FilterEvent", out, err, "remoto|ALTA|<event/>")
	out, err = p.PostEventoMySql(args("ALTA", "<event/>"))
	expect("PostEventoMySql", out, err, "")
	out, err = p.PostEventoODBC(args("ALTA", "<event/>"))
	expect("PostEventoODBC", out, err, "")
	out, err = p.FilterEvent(args("estado", ""))
	expect("estado", out, err, "odbc=/datos/empresa;mysql=sync,clave,127.0.0.1,3306,empresa;post=1,1")
	if _, err = p.FilterEvent(args("error", "x")); err == nil || err.Error() != "rechazado: x" {
		fail("FilterEvent con error: %v", err)
	}
	if _, err = p.SetConfigMySQL(eventos.ConfigMYSQL{Name: "error"}); err == nil || err.Error() != "configuracion mysql rechazada" {
		fail("SetConfigMySQL con error: %v", err)
	}
	// The connection stays usable after an error reply.
	out, err = p.FilterEvent(args("ALTA", ""))
	expect("FilterEvent tras error", out, err, "local|ALTA|")

	big := bytes.Repeat([]byte("0123456789abcdef"), 3*65536) // 3 MiB, many 256 KiB windows
	out, err = p.FilterEvent(args("ALTA", string(big)))
	expect("FilterEvent grande", out, err, "local|ALTA|"+string(big))

	// Overlapping calls: the short one must come back while the long one still sleeps.
	var wg sync.WaitGroup
	longDone := make(chan time.Time, 1)
	wg.Add(1)
	go func() {
		defer wg.Done()
		out, err := p.FilterEvent(args("dormir", "600"))
		expect("dormir 600", out, err, "600")
		longDone <- time.Now()
	}()
	time.Sleep(50 * time.Millisecond)
	out, err = p.FilterEvent(args("dormir", "10"))
	expect("dormir 10", out, err, "10")
	shortDone := time.Now()
	wg.Wait()
	if !shortDone.Before(<-longDone) {
		fail("las llamadas no se solapan")
	}

	// Many callers at once, each checking its own answer.
	errs := make(chan string, 16)
	for g := 0; g < 16; g++ {
		wg.Add(1)
		go func(g int) {
			defer wg.Done()
			for i := 0; i < 25; i++ {
				ev := strings.Repeat(strconv.Itoa(g), 100+i*997)
				out, err := p.FilterEvent(args("ALTA", ev))
				if err != nil || string(out) != "local|ALTA|"+ev {
					errs <- fmt.Sprintf("llamada %d/%d: %v", g, i, err)
					return
				}
			}
		}(g)
	}
	wg.Wait()
	close(errs)
	for e := range errs {
		fail("%s", e)
	}
	stop(client)
}

func ejemplo(path string) {
	os.Setenv("EJEMPLO_ATRIBUTO", "dev")
	os.Setenv("EJEMPLO_VALOR", "SUCURSAL-7")
	client, p := start(path, "/datos/empresa")
	out, err := p.SetConfigODBC("/datos/empresa")
	expect("SetConfigODBC", out, err, "")
	out, err = p.SetConfigMySQL(eventos.ConfigMYSQL{User: "sync", Pswd: "clave", Host: "127.0.0.1", Port: "3306", Name: "empresa"})
	expect("SetConfigMySQL", out, err, "")
	out, err = p.FilterEvent(args("ALTA", `<event dev="PC1" usr="ana"><action cmd="write" tbl="arts"/></event>`))
	expect("FilterEvent", out, err, `<event dev="SUCURSAL-7" usr="ana"><action cmd="write" tbl="arts"/></event>`)
	out, err = p.FilterEvent(args("ALTA", `<event usr="ana"/>`))
	expect("FilterEvent sin atributo", out, err, `<event usr="ana" dev="SUCURSAL-7"/>`)
	out, err = p.PostEventoMySql(args("ALTA", "<event/>"))
	expect("PostEventoMySql", out, err, "")
	out, err = p.PostEventoODBC(args("ALTA", "<event/>"))
	expect("PostEventoODBC", out, err, "")
	if _, err = p.FilterEvent(args("ALTA", "no es xml")); err == nil {
		fail("FilterEvent acepto un evento sin elemento event")
	}
	stop(client)
}

func bench(path string, seconds float64) {
	client, p := start(path, "/datos/empresa")
	ev := bytes.Repeat([]byte("x"), 2048)
	a := eventos.EventPluginArgs{TipoProcesamiento: "local", TipoEvento: "ALTA", Evento: ev}
	deadline := time.Now().Add(time.Duration(seconds * float64(time.Second)))
	calls := 0
	began := time.Now()
	for time.Now().Before(deadline) {
		if _, err := p.FilterEvent(a); err != nil {
			fail("FilterEvent: %v", err)
		}
		calls++
	}
	rate := float64(calls) / time.Since(began).Seconds()
	client.Kill()
	fmt.Printf("%.1f\n", rate)
	os.Exit(0)
}

func main() {
	if len(os.Args) < 3 {
		fmt.Println("uso: gohost check|ejemplo|bench <plugin> [segundos]")
		os.Exit(2)
	}
	switch os.Args[1] {
	case "check":
		check(os.Args[2])
	case "ejemplo":
		ejemplo(os.Args[2])
	case "bench":
		seconds := 3.0
		if len(os.Args) > 3 {
			seconds, _ = strconv.ParseFloat(os.Args[3], 64)
		}
		bench(os.Args[2], seconds)
	default:
		fail("modo desconocido %s", os.Args[1])
	}
	fmt.Println("ok")
}
