// Package eventos is the event-plugin contract as a Go program sees it: the same handshake,
// plugin name, call names and argument records as the agent, written against HashiCorp's
// go-plugin (netrpc). The tests use it to build a Go plugin and a Go host that no part of the
// agent's own code has touched.
package eventos

import (
	"net/rpc"

	plugin "github.com/hashicorp/go-plugin"
)

// TipoProcesamiento is "local" or "remoto".
type TipoProcesamiento string

// EventPluginArgs is the argument of FilterEvent, PostEventoMySql and PostEventoODBC.
type EventPluginArgs struct {
	TipoProcesamiento TipoProcesamiento
	TipoEvento        string
	Evento            []byte
}

// ConfigMYSQL is the argument of SetConfigMySQL.
type ConfigMYSQL struct {
	User string
	Pswd string
	Host string
	Port string
	Name string
}

// EventPlugin is the contract of the five operations.
type EventPlugin interface {
	FilterEvent(args EventPluginArgs) ([]byte, error)
	PostEventoMySql(args EventPluginArgs) ([]byte, error)
	PostEventoODBC(args EventPluginArgs) ([]byte, error)
	SetConfigMySQL(cfg ConfigMYSQL) ([]byte, error)
	SetConfigODBC(dir string) ([]byte, error)
}

// Handshake holds the values the agent and every plugin share.
var Handshake = plugin.HandshakeConfig{
	ProtocolVersion:  1,
	MagicCookieKey:   "FILTER_EVENT_PLUGIN",
	MagicCookieValue: "qvs",
}

// PluginName is the one plugin of the set.
const PluginName = "eventos"

// EventPluginRPCClient implements EventPlugin by remote calls.
type EventPluginRPCClient struct{ client *rpc.Client }

func (c *EventPluginRPCClient) call(method string, arg interface{}) ([]byte, error) {
	var resp []byte
	err := c.client.Call("Plugin."+method, arg, &resp)
	return resp, err
}

func (c *EventPluginRPCClient) FilterEvent(a EventPluginArgs) ([]byte, error) {
	return c.call("FilterEvent", a)
}
func (c *EventPluginRPCClient) PostEventoMySql(a EventPluginArgs) ([]byte, error) {
	return c.call("PostEventoMySql", a)
}
func (c *EventPluginRPCClient) PostEventoODBC(a EventPluginArgs) ([]byte, error) {
	return c.call("PostEventoODBC", a)
}
func (c *EventPluginRPCClient) SetConfigMySQL(cfg ConfigMYSQL) ([]byte, error) {
	return c.call("SetConfigMySQL", cfg)
}
func (c *EventPluginRPCClient) SetConfigODBC(dir string) ([]byte, error) {
	return c.call("SetConfigODBC", dir)
}

// EventPluginRPCServer answers the remote calls with Impl.
type EventPluginRPCServer struct{ Impl EventPlugin }

func (s *EventPluginRPCServer) FilterEvent(a EventPluginArgs, resp *[]byte) (err error) {
	*resp, err = s.Impl.FilterEvent(a)
	return
}
func (s *EventPluginRPCServer) PostEventoMySql(a EventPluginArgs, resp *[]byte) (err error) {
	*resp, err = s.Impl.PostEventoMySql(a)
	return
}
func (s *EventPluginRPCServer) PostEventoODBC(a EventPluginArgs, resp *[]byte) (err error) {
	*resp, err = s.Impl.PostEventoODBC(a)
	return
}
func (s *EventPluginRPCServer) SetConfigMySQL(cfg ConfigMYSQL, resp *[]byte) (err error) {
	*resp, err = s.Impl.SetConfigMySQL(cfg)
	return
}
func (s *EventPluginRPCServer) SetConfigODBC(dir string, resp *[]byte) (err error) {
	*resp, err = s.Impl.SetConfigODBC(dir)
	return
}

// Definition is the plugin definition handed to go-plugin.
type Definition struct{ Impl EventPlugin }

func (d *Definition) Server(*plugin.MuxBroker) (interface{}, error) {
	return &EventPluginRPCServer{Impl: d.Impl}, nil
}

func (d *Definition) Client(_ *plugin.MuxBroker, c *rpc.Client) (interface{}, error) {
	return &EventPluginRPCClient{client: c}, nil
}
