// goplugin is an event plugin written with HashiCorp's go-plugin, used by the tests as a peer
// that speaks the protocol exactly as existing site plugins do. Its behaviour is chosen by the
// event type (see behaviour below); the C++ test plugin answers the same way, so one scenario
// checks both.
package main

import (
	"bytes"
	"errors"
	"fmt"
	"log"
	"os"
	"strconv"
	"strings"
	"sync"
	"time"

	plugin "github.com/hashicorp/go-plugin"

	"qivoeventos/eventos"
)

type testPlugin struct {
	mu        sync.Mutex
	odbc      string
	mysql     eventos.ConfigMYSQL
	postMySql int
	postODBC  int
}

func (p *testPlugin) FilterEvent(a eventos.EventPluginArgs) ([]byte, error) {
	switch a.TipoEvento {
	case "error":
		return nil, errors.New("rechazado: " + string(a.Evento))
	case "dormir":
		ms, _ := strconv.Atoi(string(a.Evento))
		time.Sleep(time.Duration(ms) * time.Millisecond)
		return a.Evento, nil
	case "estado":
		p.mu.Lock()
		defer p.mu.Unlock()
		m := p.mysql
		return []byte(fmt.Sprintf("odbc=%s;mysql=%s,%s,%s,%s,%s;post=%d,%d", p.odbc, m.User, m.Pswd,
			m.Host, m.Port, m.Name, p.postMySql, p.postODBC)), nil
	case "stderr":
		log.SetFlags(0)
		log.Print(string(a.Evento))
		return a.Evento, nil
	case "ruido":
		n, _ := strconv.Atoi(string(a.Evento))
		chunk := strings.Repeat("r", 1024) + "\n"
		for i := 0; i < n/len(chunk)+1; i++ {
			os.Stdout.WriteString(chunk)
			os.Stderr.WriteString(chunk)
		}
		return a.Evento, nil
	case "salir":
		os.Exit(3)
	case "reescribe":
		return bytes.ReplaceAll(a.Evento, []byte("viejo"), []byte("nuevo")), nil
	}
	out := []byte(string(a.TipoProcesamiento) + "|" + a.TipoEvento + "|")
	return append(out, a.Evento...), nil
}

func (p *testPlugin) post(a eventos.EventPluginArgs, counter *int) ([]byte, error) {
	if a.TipoEvento == "error" {
		return nil, errors.New("rechazado: " + string(a.Evento))
	}
	p.mu.Lock()
	*counter++
	p.mu.Unlock()
	return nil, nil
}

func (p *testPlugin) PostEventoMySql(a eventos.EventPluginArgs) ([]byte, error) {
	return p.post(a, &p.postMySql)
}

func (p *testPlugin) PostEventoODBC(a eventos.EventPluginArgs) ([]byte, error) {
	return p.post(a, &p.postODBC)
}

func (p *testPlugin) SetConfigMySQL(cfg eventos.ConfigMYSQL) ([]byte, error) {
	if cfg.Name == "error" {
		return nil, errors.New("configuracion mysql rechazada")
	}
	p.mu.Lock()
	p.mysql = cfg
	p.mu.Unlock()
	return nil, nil
}

func (p *testPlugin) SetConfigODBC(dir string) ([]byte, error) {
	if dir == "error" {
		return nil, errors.New("configuracion odbc rechazada")
	}
	p.mu.Lock()
	p.odbc = dir
	p.mu.Unlock()
	return nil, nil
}

func main() {
	plugin.Serve(&plugin.ServeConfig{
		HandshakeConfig: eventos.Handshake,
		Plugins: map[string]plugin.Plugin{
			eventos.PluginName: &eventos.Definition{Impl: &testPlugin{}},
		},
	})
	// The argument is the location's DBF folder; this one asks the plugin to outlive Quit.
	if len(os.Args) > 1 && os.Args[1] == "ignorar-quit" {
		select {}
	}
}
