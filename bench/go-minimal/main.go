// Command terraform-provider-kestrelon (bench/go-minimal) is the smallest Go
// provider that does what the benchmarks ask of the real one: one resource
// type, kestrelon_collection (slug, display_name, id), created with POST,
// read with GET and deleted with GET then DELETE against the stand-in, served
// through go-plugin with AutoMTLS. No plugin framework: it decodes and encodes
// the three-attribute object itself. It is a yardstick for bench/, not a
// provider for users (no update, no validation beyond what the bench needs).
package main

import (
	"bytes"
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"io/ioutil"
	"net/http"
	"net/url"
	"os"
	"strings"
	"time"

	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"

	"kestrelon-go-minimal/tfplugin6"
)

const kTypeName = "kestrelon_collection"

// The three attributes of the object, in the byte order Terraform sorts keys in.
var kAttrs = []string{"display_name", "id", "slug"}

// value is one string attribute: null, unknown or a known string.
type value struct {
	null, unknown bool
	s             string
}

type object map[string]value

// decode reads a msgpack object of string attributes; a nil message or a
// msgpack nil is the null object (returned as nil).
func decode(b []byte) (object, error) {
	if len(b) == 0 || b[0] == 0xc0 {
		return nil, nil
	}
	d := &decoder{b: b}
	n, err := d.mapLen()
	if err != nil {
		return nil, err
	}
	out := object{}
	for i := 0; i < n; i++ {
		k, err := d.value()
		if err != nil {
			return nil, err
		}
		v, err := d.value()
		if err != nil {
			return nil, err
		}
		out[k.s] = v
	}
	return out, nil
}

type decoder struct {
	b []byte
	i int
}

func (d *decoder) need(n int) error {
	if d.i+n > len(d.b) {
		return errors.New("msgpack: truncated")
	}
	return nil
}

func (d *decoder) uint(n int) (int, error) {
	if err := d.need(n); err != nil {
		return 0, err
	}
	v := 0
	for j := 0; j < n; j++ {
		v = v<<8 | int(d.b[d.i+j])
	}
	d.i += n
	return v, nil
}

func (d *decoder) mapLen() (int, error) {
	if err := d.need(1); err != nil {
		return 0, err
	}
	c := d.b[d.i]
	d.i++
	switch {
	case c&0xf0 == 0x80:
		return int(c & 0x0f), nil
	case c == 0xde:
		return d.uint(2)
	case c == 0xdf:
		return d.uint(4)
	}
	return 0, fmt.Errorf("msgpack: want a map, got 0x%02x", c)
}

// value reads a str, bin, nil or extension (any extension is an unknown).
func (d *decoder) value() (value, error) {
	if err := d.need(1); err != nil {
		return value{}, err
	}
	c := d.b[d.i]
	d.i++
	n := -1
	var err error
	switch {
	case c == 0xc0:
		return value{null: true}, nil
	case c&0xe0 == 0xa0:
		n = int(c & 0x1f)
	case c == 0xd9 || c == 0xc4:
		n, err = d.uint(1)
	case c == 0xda || c == 0xc5:
		n, err = d.uint(2)
	case c == 0xdb || c == 0xc6:
		n, err = d.uint(4)
	case c >= 0xd4 && c <= 0xd8: // fixext 1..16, plus its type byte
		return value{unknown: true}, d.skip(1 + (1 << (c - 0xd4)))
	case c >= 0xc7 && c <= 0xc9: // ext 8/16/32
		l, err := d.uint(1 << (c - 0xc7))
		if err != nil {
			return value{}, err
		}
		return value{unknown: true}, d.skip(1 + l)
	default:
		return value{}, fmt.Errorf("msgpack: unexpected 0x%02x for a string", c)
	}
	if err != nil {
		return value{}, err
	}
	if err := d.need(n); err != nil {
		return value{}, err
	}
	s := string(d.b[d.i : d.i+n])
	d.i += n
	return value{s: s}, nil
}

func (d *decoder) skip(n int) error {
	if err := d.need(n); err != nil {
		return err
	}
	d.i += n
	return nil
}

// encode writes the object with every attribute; nil is the null object.
func encode(o object) []byte {
	if o == nil {
		return []byte{0xc0}
	}
	var b bytes.Buffer
	b.WriteByte(0x80 | byte(len(kAttrs)))
	for _, k := range kAttrs {
		writeStr(&b, k)
		v := o[k]
		switch {
		case v.unknown:
			b.Write([]byte{0xd4, 0, 0})
		case v.null:
			b.WriteByte(0xc0)
		default:
			writeStr(&b, v.s)
		}
	}
	return b.Bytes()
}

func writeStr(b *bytes.Buffer, s string) {
	switch n := len(s); {
	case n < 32:
		b.WriteByte(0xa0 | byte(n))
	case n < 1<<8:
		b.Write([]byte{0xd9, byte(n)})
	case n < 1<<16:
		b.Write([]byte{0xda, byte(n >> 8), byte(n)})
	default:
		b.Write([]byte{0xdb, byte(n >> 24), byte(n >> 16), byte(n >> 8), byte(n)})
	}
	b.WriteString(s)
}

func dyn(o object) *tfplugin6.DynamicValue { return &tfplugin6.DynamicValue{Msgpack: encode(o)} }

func errDiag(summary, detail string) []*tfplugin6.Diagnostic {
	return []*tfplugin6.Diagnostic{{Severity: tfplugin6.Diagnostic_ERROR, Summary: summary, Detail: detail}}
}

// The API: bearer token and base URL from the environment, as the real provider reads them.
type client struct {
	base, token string
	http        *http.Client
}

type collection struct {
	Slug          string `json:"slug"`
	DisplayName   string `json:"displayName"`
	InstanceCount int    `json:"instanceCount"`
}

// call returns the status and body of one request; body is sent as JSON when non-nil.
func (c *client) call(ctx context.Context, method, path string, body interface{}) (int, []byte, error) {
	var rd *bytes.Reader
	if body != nil {
		j, err := json.Marshal(body)
		if err != nil {
			return 0, nil, err
		}
		rd = bytes.NewReader(j)
	} else {
		rd = bytes.NewReader(nil)
	}
	req, err := http.NewRequestWithContext(ctx, method, c.base+path, rd)
	if err != nil {
		return 0, nil, err
	}
	req.Header.Set("Authorization", "Bearer "+c.token)
	req.Header.Set("Accept", "application/json")
	req.Header.Set("X-Kestrelon-Api-Version", "2023-11-01")
	if body != nil {
		req.Header.Set("Content-Type", "application/json")
	}
	resp, err := c.http.Do(req)
	if err != nil {
		return 0, nil, err
	}
	defer resp.Body.Close()
	b, err := ioutil.ReadAll(resp.Body)
	return resp.StatusCode, b, err
}

func collectionPath(slug string) string { return "/collections/" + url.PathEscape(slug) }

func stateOf(c *collection, prior object) object {
	dn := value{s: c.DisplayName}
	if c.DisplayName == "" && prior != nil && prior["display_name"].null {
		dn = value{null: true}
	}
	return object{"display_name": dn, "id": {s: c.Slug}, "slug": {s: c.Slug}}
}

type server struct {
	tfplugin6.UnimplementedProviderServer
	api *client
}

func (s *server) GetProviderSchema(context.Context, *tfplugin6.GetProviderSchema_Request) (*tfplugin6.GetProviderSchema_Response, error) {
	str := []byte(`"string"`)
	return &tfplugin6.GetProviderSchema_Response{
		Provider: &tfplugin6.Schema{Block: &tfplugin6.Schema_Block{}},
		ResourceSchemas: map[string]*tfplugin6.Schema{kTypeName: {Block: &tfplugin6.Schema_Block{
			Attributes: []*tfplugin6.Schema_Attribute{
				{Name: "display_name", Type: str, Optional: true, Description: "Display name of the collection."},
				{Name: "id", Type: str, Computed: true, Description: "The slug, as the ID."},
				{Name: "slug", Type: str, Required: true, Description: "Slug of the collection."},
			}}}},
	}, nil
}

func (s *server) ValidateProviderConfig(context.Context, *tfplugin6.ValidateProviderConfig_Request) (*tfplugin6.ValidateProviderConfig_Response, error) {
	return &tfplugin6.ValidateProviderConfig_Response{}, nil
}

func (s *server) ValidateResourceConfig(context.Context, *tfplugin6.ValidateResourceConfig_Request) (*tfplugin6.ValidateResourceConfig_Response, error) {
	return &tfplugin6.ValidateResourceConfig_Response{}, nil
}

func (s *server) ConfigureProvider(context.Context, *tfplugin6.ConfigureProvider_Request) (*tfplugin6.ConfigureProvider_Response, error) {
	base := strings.TrimRight(os.Getenv("KESTRELON_API_URL"), "/")
	if base == "" {
		return &tfplugin6.ConfigureProvider_Response{Diagnostics: errDiag("Missing API URL", "Set KESTRELON_API_URL.")}, nil
	}
	s.api = &client{base: base, token: os.Getenv("KESTRELON_API_TOKEN"), http: &http.Client{Timeout: time.Minute}}
	return &tfplugin6.ConfigureProvider_Response{}, nil
}

func (s *server) UpgradeResourceState(_ context.Context, req *tfplugin6.UpgradeResourceState_Request) (*tfplugin6.UpgradeResourceState_Response, error) {
	var raw map[string]*string
	if req.RawState == nil || json.Unmarshal(req.RawState.Json, &raw) != nil {
		return &tfplugin6.UpgradeResourceState_Response{Diagnostics: errDiag("Invalid state", "The stored state is not a JSON object.")}, nil
	}
	o := object{}
	for _, k := range kAttrs {
		if v := raw[k]; v != nil {
			o[k] = value{s: *v}
		} else {
			o[k] = value{null: true}
		}
	}
	return &tfplugin6.UpgradeResourceState_Response{UpgradedState: dyn(o)}, nil
}

// get returns the collection, nil when the API says 404.
func (s *server) get(ctx context.Context, slug string) (*collection, []*tfplugin6.Diagnostic) {
	st, body, err := s.api.call(ctx, http.MethodGet, collectionPath(slug), nil)
	if err != nil {
		return nil, errDiag("Client Error", fmt.Sprintf("Failed to read collection %s: %v", slug, err))
	}
	if st == http.StatusNotFound {
		return nil, nil
	}
	if st != http.StatusOK {
		return nil, errDiag("Client Error", fmt.Sprintf("Failed to read collection %s: status %d: %s", slug, st, body))
	}
	var c collection
	if err := json.Unmarshal(body, &c); err != nil {
		return nil, errDiag("Client Error", fmt.Sprintf("Failed to unmarshal collection %s: %v", slug, err))
	}
	return &c, nil
}

func (s *server) ReadResource(ctx context.Context, req *tfplugin6.ReadResource_Request) (*tfplugin6.ReadResource_Response, error) {
	prior, err := decode(req.CurrentState.GetMsgpack())
	if err != nil {
		return &tfplugin6.ReadResource_Response{NewState: req.CurrentState, Diagnostics: errDiag("Invalid state", err.Error())}, nil
	}
	if prior == nil {
		return &tfplugin6.ReadResource_Response{NewState: dyn(nil)}, nil
	}
	c, diags := s.get(ctx, prior["slug"].s)
	if diags != nil {
		return &tfplugin6.ReadResource_Response{NewState: req.CurrentState, Diagnostics: diags}, nil
	}
	if c == nil {
		return &tfplugin6.ReadResource_Response{NewState: dyn(nil)}, nil
	}
	return &tfplugin6.ReadResource_Response{NewState: dyn(stateOf(c, prior)), Private: req.Private}, nil
}

func (s *server) PlanResourceChange(_ context.Context, req *tfplugin6.PlanResourceChange_Request) (*tfplugin6.PlanResourceChange_Response, error) {
	proposed, err := decode(req.ProposedNewState.GetMsgpack())
	if err != nil {
		return &tfplugin6.PlanResourceChange_Response{Diagnostics: errDiag("Invalid plan", err.Error())}, nil
	}
	prior, err := decode(req.PriorState.GetMsgpack())
	if err != nil {
		return &tfplugin6.PlanResourceChange_Response{Diagnostics: errDiag("Invalid state", err.Error())}, nil
	}
	resp := &tfplugin6.PlanResourceChange_Response{PlannedState: req.ProposedNewState, PlannedPrivate: req.PriorPrivate}
	if proposed == nil {
		return resp, nil
	}
	if prior == nil {
		proposed["id"] = value{unknown: true}
		resp.PlannedState = dyn(proposed)
		return resp, nil
	}
	// No update in place: any change of slug or display name replaces the collection.
	for _, k := range []string{"display_name", "slug"} {
		if proposed[k] != prior[k] {
			proposed["id"] = value{unknown: true}
			resp.RequiresReplace = append(resp.RequiresReplace, &tfplugin6.AttributePath{Steps: []*tfplugin6.AttributePath_Step{
				{Selector: &tfplugin6.AttributePath_Step_AttributeName{AttributeName: k}}}})
		}
	}
	resp.PlannedState = dyn(proposed)
	return resp, nil
}

func (s *server) ApplyResourceChange(ctx context.Context, req *tfplugin6.ApplyResourceChange_Request) (*tfplugin6.ApplyResourceChange_Response, error) {
	planned, err := decode(req.PlannedState.GetMsgpack())
	if err != nil {
		return &tfplugin6.ApplyResourceChange_Response{NewState: req.PriorState, Diagnostics: errDiag("Invalid plan", err.Error())}, nil
	}
	if planned == nil {
		prior, err := decode(req.PriorState.GetMsgpack())
		if err != nil {
			return &tfplugin6.ApplyResourceChange_Response{NewState: req.PriorState, Diagnostics: errDiag("Invalid state", err.Error())}, nil
		}
		if prior == nil { // nothing to delete
			return &tfplugin6.ApplyResourceChange_Response{NewState: dyn(nil)}, nil
		}
		return s.delete(ctx, prior["slug"].s, req.PriorState), nil
	}
	body := map[string]string{"slug": planned["slug"].s}
	if !planned["display_name"].null {
		body["displayName"] = planned["display_name"].s
	}
	st, reply, err := s.api.call(ctx, http.MethodPost, "/collections", body)
	fail := func(detail string) (*tfplugin6.ApplyResourceChange_Response, error) {
		return &tfplugin6.ApplyResourceChange_Response{NewState: dyn(nil), Diagnostics: errDiag("Client Error", detail)}, nil
	}
	if err != nil {
		return fail(fmt.Sprintf("Failed to create collection %q: %v", body["slug"], err))
	}
	if st != http.StatusCreated && st != http.StatusOK {
		return fail(fmt.Sprintf("Failed to create collection %q: status %d: %s", body["slug"], st, reply))
	}
	var c collection
	if err := json.Unmarshal(reply, &c); err != nil {
		return fail(fmt.Sprintf("Failed to unmarshal collection %q: %v", body["slug"], err))
	}
	return &tfplugin6.ApplyResourceChange_Response{NewState: dyn(stateOf(&c, planned))}, nil
}

// delete looks the collection up first (a non-empty one is refused, as the
// real provider does), then deletes it; gone already counts as deleted.
func (s *server) delete(ctx context.Context, slug string, prior *tfplugin6.DynamicValue) *tfplugin6.ApplyResourceChange_Response {
	c, diags := s.get(ctx, slug)
	if diags != nil {
		return &tfplugin6.ApplyResourceChange_Response{NewState: prior, Diagnostics: diags}
	}
	if c == nil {
		return &tfplugin6.ApplyResourceChange_Response{NewState: dyn(nil)}
	}
	if c.InstanceCount > 0 {
		return &tfplugin6.ApplyResourceChange_Response{NewState: prior,
			Diagnostics: errDiag("Delete Not Allowed", "The collection cannot be deleted because it is not empty")}
	}
	st, body, err := s.api.call(ctx, http.MethodDelete, collectionPath(slug), nil)
	if err == nil && st != http.StatusNoContent && st != http.StatusOK && st != http.StatusNotFound {
		err = fmt.Errorf("status %d: %s", st, body)
	}
	if err != nil {
		return &tfplugin6.ApplyResourceChange_Response{NewState: prior,
			Diagnostics: errDiag("Client Error", fmt.Sprintf("Failed to delete collection %s: %v", slug, err))}
	}
	return &tfplugin6.ApplyResourceChange_Response{NewState: dyn(nil)}
}

func (s *server) ImportResourceState(_ context.Context, req *tfplugin6.ImportResourceState_Request) (*tfplugin6.ImportResourceState_Response, error) {
	o := object{"display_name": {null: true}, "id": {s: req.Id}, "slug": {s: req.Id}}
	return &tfplugin6.ImportResourceState_Response{ImportedResources: []*tfplugin6.ImportResourceState_ImportedResource{
		{TypeName: req.TypeName, State: dyn(o)}}}, nil
}

func (s *server) StopProvider(context.Context, *tfplugin6.StopProvider_Request) (*tfplugin6.StopProvider_Response, error) {
	return &tfplugin6.StopProvider_Response{}, nil
}

// providerPlugin hands the gRPC server to go-plugin; there is no client side.
type providerPlugin struct{ plugin.Plugin }

func (providerPlugin) GRPCServer(_ *plugin.GRPCBroker, s *grpc.Server) error {
	tfplugin6.RegisterProviderServer(s, &server{})
	return nil
}

func (providerPlugin) GRPCClient(context.Context, *plugin.GRPCBroker, *grpc.ClientConn) (interface{}, error) {
	return nil, errors.New("server only")
}

func main() {
	plugin.Serve(&plugin.ServeConfig{
		HandshakeConfig: plugin.HandshakeConfig{
			ProtocolVersion:  6,
			MagicCookieKey:   "TF_PLUGIN_MAGIC_COOKIE",
			MagicCookieValue: "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2",
		},
		VersionedPlugins: map[int]plugin.PluginSet{6: {"provider": providerPlugin{}}},
		GRPCServer:       plugin.DefaultGRPCServer,
	})
}
