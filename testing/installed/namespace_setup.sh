# Set-up shared by the tests that run the installed system inside a private namespace. Sourced.

# write_pam_matrix <dir> <root password>: a PAM service "ostrel" that lets root in with the
# password, made this namespace's own: a copy of /etc/pam.d with it is bind-mounted over /etc/pam.d,
# so the hub's PAM reads it as on a real host. Accounts added to <dir>/passdb count at once. (No
# preloaded PAM wrapper: the folders it keys under /tmp race between processes that start together.)
write_pam_matrix() {
  local dir=$1 password=$2 module=/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so
  mkdir -p "$dir/pam.d"
  echo "root:$password:ostrel" >"$dir/passdb"
  cp -a /etc/pam.d/. "$dir/pam.d/"
  printf 'auth required %s passdb=%s\naccount required %s passdb=%s\n' \
    "$module" "$dir/passdb" "$module" "$dir/passdb" >"$dir/pam.d/ostrel"
  mount --bind "$dir/pam.d" /etc/pam.d
}

# prepare_mockup <source dir> <to>: the simulator's rack-mount mock-up with the resources
# onboarding and analysis read that it leaves out.
prepare_mockup() {
  cp -r "$1/testing/redfish-sim/mockups/qvx-rackmount" "$2"
  python3 - "$2" <<'PY'
import json, os, sys
root = sys.argv[1]
def put(path, doc):
    os.makedirs(os.path.join(root, path), exist_ok=True)
    with open(os.path.join(root, path, "index.json"), "w") as f:
        json.dump(doc, f)
put("Managers/1/NetworkProtocol", {"Id": "NetworkProtocol", "HostName": "host-sim", "FQDN": "host-sim.example"})
put("Managers/1/VirtualMedia/2", {"Id": "2", "Image": "", "Inserted": False, "MediaTypes": ["CD", "DVD"]})
put("providers", {"Members": [{"@odata.id": "/redfish/v1/providers/1/"}]})
put("providers/1", {"Id": "1"})
system = os.path.join(root, "Systems/1/index.json")
doc = json.load(open(system))
doc["ProcessorSummary"] = {"Count": 2, "Model": "Intel(R) Xeon(R) Gold 6430"}
json.dump(doc, open(system, "w"))
PY
}

# use_trust_roots <certs dir>: the certificates in <certs dir> become this namespace's only system
# roots, as a controller's certificate is trusted on a real host.
use_trust_roots() {
  openssl rehash "$1" 2>/dev/null || c_rehash "$1" >/dev/null
  mount --bind "$1" /etc/ssl/certs
}
