# Sourced by deb-scenario.sh once alice's finger is the only one enrolled and
# the profile is enabled: the real sudo, su and login on a terminal of their
# own (script), as a person uses them. Each row types keys or touches the
# reader, and checks what the screen shows, how soon, and that the
# terminal's settings (stty -g) after it equal those before. alice's
# password is "a long password"; she runs sudo and su (the finger answers
# only the person asking for herself), root runs login.
# Needs from the scenario: fail, ok, apt_get, alice enrolled as alice-finger.

password='a long password'
mkdir -p /term
chmod 1777 /term
id bob >/dev/null 2>&1 || useradd --create-home bob
# What alice's sign-in runs, for login and su: one line that says it.
cat >/usr/local/bin/signed-in <<'EOF'
#!/bin/sh
echo "signed in as $(id -un)"
EOF
chmod 0755 /usr/local/bin/signed-in
grep -qx /usr/local/bin/signed-in /etc/shells || echo /usr/local/bin/signed-in >>/etc/shells
usermod -s /usr/local/bin/signed-in alice
cat >/usr/local/bin/askpass <<EOF
#!/bin/sh
echo '$password'
EOF
chmod 0755 /usr/local/bin/askpass
# The display managers' password stacks as their packages write them: the
# profile's common-auth, included.
for service in gdm-password kde; do
    printf 'auth required pam_env.so\n@include common-auth\n' >/etc/pam.d/$service
done
apt_get install pamtester

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# term_start WHO COMMAND: COMMAND run by WHO's shell on a terminal of its
# own; its keys come from term_keys, its screen goes to $screen.
row=0
term_start() {
    local who=$1 command=$2
    row=$((row + 1))
    screen=/term/$row.screen
    keys=/term/$row.keys
    rm -f "$keys" "$screen" /term/$row.before /term/$row.after
    mkfifo -m 0600 "$keys"
    local inner="stty -g >/term/$row.before; $command; echo \"exit=\$?\"; stty -g >/term/$row.after"
    # A job started in the background of a script ignores SIGINT and
    # SIGQUIT; a program started at a terminal has them as they come.
    local as=()
    [[ $who == root ]] || as=(runuser -u "$who" --)
    env --default-signal=INT,QUIT "${as[@]}" script -qfec "$inner" /dev/null <"$keys" >"$screen" 2>&1 &
    term_pid=$!
    exec {term_fd}>"$keys"
}
type_keys() { printf '%b' "$1" >&$term_fd; }
# The screen without the terminal's carriage returns.
shown() { tr -d '\r' <"$screen"; }
# wait_for TEXT [SECONDS]: until the screen holds TEXT; sets $took (ms).
wait_for() {
    local text=$1 limit=${2:-20} start
    start=$(now_ms)
    for _ in $(seq $((limit * 20))); do
        if shown | grep -qF -- "$text"; then
            took=$(($(now_ms) - start))
            return 0
        fi
        sleep 0.05
    done
    fail "row $row: the screen never showed '$text': $(shown | cat -A)"
}
# touch FINGER: once the module waits for a finger; sets $touched (ms).
touch_finger() {
    local reply
    for _ in $(seq 200); do
        reply=$(goodix-sim-ctl touch "$1" 2>&1 || true)
        if [[ $reply == "ok identify" ]]; then
            touched=$(now_ms)
            return 0
        fi
        sleep 0.05
    done
    fail "row $row: no identification to touch: $(shown | cat -A)"
}
# term_end: the program's end; its settings after equal those before.
term_end() {
    exec {term_fd}>&-
    local pid=$term_pid
    for _ in $(seq 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "row $row: the terminal's program did not end: $(shown | cat -A)"
    wait "$pid" || true
    [[ -s /term/$row.before && -s /term/$row.after ]] || fail "row $row: no terminal settings recorded: $(shown | cat -A)"
    [[ $(cat /term/$row.before) == "$(cat /term/$row.after)" ]] \
        || fail "row $row: the terminal's settings changed: $(cat /term/$row.before) -> $(cat /term/$row.after)"
    shown | grep -qF -- "$password" && fail "row $row: the password was shown: $(shown | cat -A)"
    return 0
}
exit_status() { shown | sed -n 's/^exit=//p' | tail -n 1; }
# within LIMIT_MS WHAT: $took, the time just measured, is within the limit.
within() { ((took <= $1)) || fail "row $row: $2 took $took ms: $(shown | cat -A)"; }

cue='Place your finger on the fingerprint reader or type your password'
plain_cue='Place your finger on the fingerprint reader'
# Each program: who runs it, the command, what it shows once in, its own
# password prompt.
declare -A runner=([sudo]=alice [su]=alice [login]=root)
declare -A command=([sudo]='sudo -k id -un' [su]='su alice' [login]='login alice')
declare -A own_prompt=([sudo]='[sudo] password for alice:' [su]='Password:' [login]='Password:')
# in PROGRAM: what the screen shows once the program let alice in.
in_marker() { [[ $1 == sudo ]] && echo root || echo "signed in as alice"; }
table=()
note() { table+=("$(printf '%-6s %-44s %s' "$1" "$2" "$3")"); }

for program in sudo su login; do
    in=$(in_marker $program)

    # A touch: in within a second.
    term_start "${runner[$program]}" "${command[$program]}"
    wait_for "$cue"
    touch_finger alice-finger
    wait_for "exit=0"
    took=$(($(now_ms) - touched))
    shown | grep -qx -- "$in" || fail "row $row ($program, touch): not let in: $(shown | cat -A)"
    within 1000 "$program: from the touch to the command"
    term_end
    note $program "touch" "in after $took ms"

    # The right password and Enter, no touch: in, never echoed.
    term_start "${runner[$program]}" "${command[$program]}"
    wait_for "$cue"
    start=$(now_ms)
    type_keys "$password\r"
    wait_for "exit=0"
    took=$(($(now_ms) - start))
    shown | grep -qx -- "$in" || fail "row $row ($program, password): not let in: $(shown | cat -A)"
    shown | grep -qF -- "${own_prompt[$program]}" && fail "row $row ($program): asked for the password again: $(shown | cat -A)"
    term_end
    note $program "password + Enter" "in after $took ms, nothing echoed"

    # Backspace and Ctrl-U while typing.
    term_start "${runner[$program]}" "${command[$program]}"
    wait_for "$cue"
    type_keys 'rubbish\025a long passwore\177d\r'
    wait_for "exit=0"
    shown | grep -qx -- "$in" || fail "row $row ($program, editing): not let in: $(shown | cat -A)"
    term_end
    note $program "Ctrl-U, Backspace, password + Enter" "in"

    # Empty Enter: the program's own password prompt within a second.
    term_start "${runner[$program]}" "${command[$program]}"
    wait_for "$cue"
    type_keys '\r'
    wait_for "${own_prompt[$program]}"
    within 1000 "$program: from Enter to the password prompt"
    prompt_took=$took
    type_keys "$password\r"
    wait_for "exit=0"
    shown | grep -qx -- "$in" || fail "row $row ($program, empty Enter): not let in: $(shown | cat -A)"
    term_end
    note $program "Enter alone" "its password prompt after $prompt_took ms"

    # Ctrl-C: the program gives up within a second, the terminal as before.
    term_start "${runner[$program]}" "${command[$program]}"
    wait_for "$cue"
    type_keys 'half\003'
    wait_for "exit="
    within 1000 "$program: from Ctrl-C to its end"
    [[ $(exit_status) != 0 ]] || fail "row $row ($program, Ctrl-C): exit 0: $(shown | cat -A)"
    shown | grep -qx -- "$in" && fail "row $row ($program, Ctrl-C): let in: $(shown | cat -A)"
    shown | grep -qF -- "${own_prompt[$program]}" && fail "row $row ($program, Ctrl-C): asked for the password: $(shown | cat -A)"
    said=$(shown | grep -v -e "$cue" -e '^exit=' | grep . | tr '\n' ' ' || true)
    term_end
    note $program "Ctrl-C" "ended after $took ms (exit $(exit_status)): $said"

    # A finger not recognised, then the password.
    term_start "${runner[$program]}" "${command[$program]}"
    wait_for "$cue"
    touch_finger stranger-finger
    wait_for "Fingerprint not recognised, try again"
    type_keys "$password\r"
    wait_for "exit=0"
    shown | grep -qx -- "$in" || fail "row $row ($program, stranger then password): not let in: $(shown | cat -A)"
    term_end
    note $program "an unknown finger, then the password" "in"

    # A wrong password and Enter: the program's answer to a wrong password.
    term_start "${runner[$program]}" "${command[$program]}"
    wait_for "$cue"
    type_keys 'not the password\r'
    case $program in
    sudo)
        # Its retry: a new round, the cue again; the right one then.
        wait_for "Sorry, try again."
        for _ in $(seq 100); do
            [[ $(shown | grep -cF -- "$cue") -ge 2 ]] && break
            sleep 0.05
        done
        [[ $(shown | grep -cF -- "$cue") -ge 2 ]] || fail "row $row: no second cue after the retry: $(shown | cat -A)"
        type_keys "$password\r"
        wait_for "exit=0"
        shown | grep -qx -- "$in" || fail "row $row (sudo, retry): not let in: $(shown | cat -A)"
        answer="Sorry, try again., the cue again, then in"
        ;;
    su)
        wait_for "exit=1"
        shown | grep -qF "su: Authentication failure" || fail "row $row (su, wrong): $(shown | cat -A)"
        answer="su: Authentication failure"
        ;;
    login)
        wait_for "Login incorrect"
        wait_for "login:"
        type_keys 'alice\r'
        for _ in $(seq 100); do
            [[ $(shown | grep -cF -- "$cue") -ge 2 ]] && break
            sleep 0.05
        done
        [[ $(shown | grep -cF -- "$cue") -ge 2 ]] || fail "row $row: no cue after Login incorrect: $(shown | cat -A)"
        type_keys "$password\r"
        wait_for "exit=0"
        shown | grep -qx -- "$in" || fail "row $row (login, retry): not let in: $(shown | cat -A)"
        answer="Login incorrect, login: again, then in"
        ;;
    esac
    term_end
    note $program "a wrong password + Enter" "$answer"
done

# sudo -S and sudo -A: the password does not come from the terminal, so the
# module waits for the finger alone, with the plain cue.
for variant in "-S" "-A"; do
    if [[ $variant == -S ]]; then
        line="echo '$password' | sudo -S -k id -un"
    else
        line="SUDO_ASKPASS=/usr/local/bin/askpass sudo -A -k id -un"
    fi
    term_start alice "$line"
    wait_for "$plain_cue"
    shown | grep -qF -- "$cue" && fail "row $row (sudo $variant): the keyboard offered: $(shown | cat -A)"
    # Keys at the terminal go nowhere meanwhile.
    type_keys 'x\r'
    touch_finger alice-finger
    wait_for "exit=0"
    shown | grep -qx root || fail "row $row (sudo $variant): not let in: $(shown | cat -A)"
    term_end
    note sudo "$variant, a touch" "the plain cue, in"

    # Without a finger, the password as before: from standard input or the
    # helper once the budget (15 s) is over.
    term_start alice "$line"
    wait_for "$plain_cue"
    wait_for "exit=0" 40
    # sudo's own prompt, then the command's output on the same line.
    shown | grep -q 'root$' || fail "row $row (sudo $variant, no touch): not let in: $(shown | cat -A)"
    shown | grep -qF "No finger was read in time" || fail "row $row (sudo $variant): $(shown | cat -A)"
    term_end
    note sudo "$variant, no touch" "No finger was read in time, then in with the password after $((took / 1000)) s"
done

# The display managers' password stacks: no finger asked, the password
# prompt at once.
for service in gdm-password kde; do
    before=$(goodix-sim-ctl pending)
    term_start root "pamtester $service alice authenticate"
    wait_for "Password:" 5
    within 1000 "$service: the password prompt"
    type_keys "$password\r"
    wait_for "exit=0"
    shown | grep -qF "successfully authenticated" || fail "row $row ($service): $(shown | cat -A)"
    shown | grep -qF -- "$plain_cue" && fail "row $row ($service): a finger was asked: $(shown | cat -A)"
    [[ $(goodix-sim-ctl pending) == "$before" ]] || fail "row $row ($service): the reader was used"
    term_end
    note "$service" "password" "its prompt after $took ms, no finger asked"
done

echo "--- at the terminal (program, what the person did, what happened)"
printf '%s\n' "${table[@]}"
ok "at the terminal: sudo, su and login take a touch or the password at once, Ctrl-C ends them; sudo -S and -A unchanged; gdm-password and kde ask for no finger; the terminal's settings kept in every row"
