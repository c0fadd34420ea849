#!/bin/bash
# Builds the test bed inside the namespaces that tests/sandbox/run made, runs the command there and
# writes its exit code. This shell is process 1 of the bed: when it exits, the kernel kills every
# process left in the bed, so tearing down is just leaving.
#
# usage (from run only): inside.sh BASE_DIR COMMAND [ARG...]
set -uo pipefail

SANDBOX=$1
shift
HERE=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
LOGS=$SANDBOX/logs
# Hosts the stand-in platform answers for; the shell's build settings default to these names.
HOSTS="app.velmo.test meet.velmo.test x.velmo.test a.b.velmo.test velmo.test other.test"
CONTROL_PORT=8099
# The display number only has to be unique inside this bed (its X socket directory and its abstract
# sockets are private); a number per run still keeps the messages of two beds apart.
DISPLAY_NUM=$((100 + RANDOM % 900))
STARTUP_TIMEOUT_MS=8000
COMMAND_PID=

fail() {
  echo "sandbox: $*" >&2
  for log in "$LOGS"/*.log; do
    [ -s "$log" ] || continue
    echo "---- ${log##*/}" >&2
    tail -n 20 "$log" >&2
  done
  echo 125 >"$SANDBOX/exit-code"
  exit 125
}

# Polls a condition every 10 ms until it holds; the components have no common readiness signal.
wait_until() {
  local what=$1
  shift
  local tries=$((STARTUP_TIMEOUT_MS / 10))
  while ! "$@" 2>/dev/null; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail "$what did not come up"
    sleep 0.01
  done
}

on_signal() {
  local code=$((128 + $1))
  [ -n "$COMMAND_PID" ] && kill -TERM "$COMMAND_PID" 2>/dev/null
  echo "$code" >"$SANDBOX/exit-code"
  exit "$code"
}
trap 'on_signal 15' TERM
trap 'on_signal 2' INT
trap 'on_signal 1' HUP
# run hands signals on only from now: before its handlers exist, process 1 of a namespace ignores
# them.
: >"$SANDBOX/handlers-set"

mkdir -p "$LOGS" "$SANDBOX"/{home,runtime,data,cache,config,state,tmp,records,bin,speech-bin,tls}
chmod 0700 "$SANDBOX/runtime"

# ---- network: loopback plus one documentation-range address, no route anywhere else.
ip link set lo up || fail "cannot bring lo up"
ip link add kdx0 type veth peer name kdx1 || fail "cannot make the veth pair"
ip addr add 192.0.2.1/32 dev kdx0 || fail "cannot address kdx0"
ip link set kdx0 up && ip link set kdx1 up || fail "cannot bring the veth pair up"

# ---- names: every platform host is this machine.
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost ip6-loopback"
  echo "127.0.0.1 $HOSTS"
} >"$SANDBOX/hosts"
mount --bind "$SANDBOX/hosts" /etc/hosts || fail "cannot mount /etc/hosts"

# ---- a private X socket directory, so that beds running side by side never share a display.
mkdir -p /tmp/.X11-unix 2>/dev/null
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || fail "cannot mount /tmp/.X11-unix"

# ---- environment of everything started from here on.
export HOME=$SANDBOX/home
export XDG_RUNTIME_DIR=$SANDBOX/runtime
export XDG_DATA_HOME=$SANDBOX/data
export XDG_CACHE_HOME=$SANDBOX/cache
export XDG_CONFIG_HOME=$SANDBOX/config
export XDG_STATE_HOME=$SANDBOX/state
export TMPDIR=$SANDBOX/tmp
export DISPLAY=:$DISPLAY_NUM
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
# Trust comes from the system bundle only, as on a user's desktop; a variable pointing elsewhere
# would hide the bed's CA. Proxies would send the platform's traffic away from the stand-in.
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE REQUESTS_CA_BUNDLE
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER DESKTOP_STARTUP_ID XDG_SESSION_TYPE
export GDK_BACKEND=x11
# The accessibility bus would be started on demand by every GTK program and only slows start-up.
export NO_AT_BRIDGE=1

# ---- X server and window manager (started first: they take the longest).
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -nolock -noreset -displayfd 3 \
  3>"$SANDBOX/x-display" >"$LOGS/xvfb.log" 2>&1 &

# ---- session bus, then the Secret Service on it.
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
  --print-address=3 3>"$SANDBOX/dbus-address" >"$LOGS/dbus.log" 2>&1 &

# ---- TLS: a CA made for this run only, and one certificate for every host of the platform.
tls=$SANDBOX/tls
san=$(printf 'DNS:%s,' $HOSTS)
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3 \
    -subj "/CN=kdx test bed CA $$" -keyout "$tls/ca.key" -out "$tls/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=app.velmo.test" -keyout "$tls/server.key" -out "$tls/server.csr" &&
  printf 'subjectAltName=%sDNS:localhost,IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$san" >"$tls/server.ext" &&
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 3 -extfile "$tls/server.ext" -out "$tls/server.pem"
} >"$LOGS/openssl.log" 2>&1 || fail "cannot make the test certificates"
bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$tls/ca.pem" >"$SANDBOX/ca-certificates.crt" || fail "cannot read $bundle"
mount --bind "$SANDBOX/ca-certificates.crt" "$bundle" || fail "cannot mount the CA bundle"

# ---- the stand-in platform.
/usr/bin/python3 -I "$HERE/standin.py" --cert "$tls/server.pem" --key "$tls/server.key" \
  --control-port "$CONTROL_PORT" --ready-file "$SANDBOX/standin.ready" >"$LOGS/standin.log" 2>&1 &

# ---- recording stand-ins for the desktop programs the shell starts; spd-say sits in a directory
# of its own so that a test can take speech away and keep the rest.
for prog in spd-say xdg-open; do
  dir=$SANDBOX/bin
  [ "$prog" = spd-say ] && dir=$SANDBOX/speech-bin
  printf '#!/bin/sh\nexec /usr/bin/python3 -I %q %q %q "$@"\n' "$HERE/record-call" "$prog" "$SANDBOX/records" >"$dir/$prog"
  chmod +x "$dir/$prog"
done
export KDX_PATH_NO_SPEECH=$SANDBOX/bin:$PATH
export PATH=$SANDBOX/speech-bin:$SANDBOX/bin:$PATH

have_display() { [ -s "$SANDBOX/x-display" ]; }
have_bus() { [ -s "$SANDBOX/dbus-address" ]; }
wait_until "the session bus" have_bus

# --unlock reads the login keyring's password from stdin and makes that keyring, unlocked, the
# default collection; without a password it would ask a prompter that no one answers.
gnome-keyring-daemon --foreground --components=secrets --unlock < <(printf 'kdx-test-bed') \
  >"$LOGS/keyring.log" 2>&1 &
default_collection() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default | grep -q 'object path "/org/freedesktop/secrets/collection/'
}

wait_until "Xvfb" have_display
openbox --sm-disable >"$LOGS/openbox.log" 2>&1 &
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

standin_ready() { [ -s "$SANDBOX/standin.ready" ]; }
wait_until "the stand-in platform" standin_ready
wait_until "openbox" wm_ready
wait_until "the Secret Service" default_collection

export KDX_SANDBOX_DIR=$SANDBOX
export KDX_RECORD_DIR=$SANDBOX/records
export KDX_STANDIN_CONTROL=http://127.0.0.1:$CONTROL_PORT
export KDX_CA_CERT=$tls/ca.pem
export KDX_LOG_DIR=$LOGS

"$@" <&0 &
COMMAND_PID=$!
wait "$COMMAND_PID"
rc=$?
echo "$rc" >"$SANDBOX/exit-code"
exit "$rc"
