#!/bin/sh
# A stand-in for the Claude, Codex and Gemini command-line tools in tests. It finds the
# prompt where each tool's command line puts it and acts on it.
prompt=""
case "$1" in
  exec) for a in "$@"; do prompt="$a"; done ;;
  -p=*) prompt="${1#-p=}" ;;
  -p)
    if [ "$2" = "--output-format" ]; then
      for a in "$@"; do prompt="$a"; done
    else
      prompt="$2"
    fi
    ;;
esac

# Starts a child and a child in a session of its own, then writes "<tool> <child> <setsid
# child>" to the file $1 once all three run.
start_children_and_write_pids() {
  sleep 60 &
  child=$!
  setsid sleep 60 &
  detached=$!
  printf '%s %s %s\n' "$$" "$child" "$detached" > "$1.tmp"
  mv "$1.tmp" "$1"
}

# Starts a child in the tool's process group that holds its output, and a daemon that left
# both the group and its parent (a double fork into a session of its own, output closed),
# then writes "<tool> <child> <daemon>" to the file $1 once all three run.
start_tree_and_write_pids() {
  sleep 60 &
  child=$!
  ( setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! > "$1.daemon" )
  printf '%s %s %s\n' "$$" "$child" "$(cat "$1.daemon")" > "$1.tmp"
  mv "$1.tmp" "$1"
}

case "$prompt" in
  args)
    printf 'ARGS:'
    printf '%s|' "$@"
    printf '\n'
    ;;
  hello)
    printf '%s\n' '{"type":"system","subtype":"init","session_id":"s1"}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Hello from the fake tool\nsecond line"},{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"ls"}}]}}'
    printf '%s\n' '{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"file.txt"}]}}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"All done."}]}}'
    printf '%s\n' '{"type":"result","subtype":"success","result":"All done."}'
    ;;
  secret)
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"the key is AKIAABCDEFGHIJKLMNOP ok"}]}}'
    printf '%s\n' 'plain line with ghp_abcdefghijklmnopqrstuvwxyz0123456789 inside'
    ;;
  leaks)
    # Secrets in the forms that hide them from a redaction of the raw line.
    printf '%s\n' '{"type":"system","subtype":"init","cwd":"/home/dev/secret-project","note":"TOKEN=abc"}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"line1\nghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"}]}}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"id \u0041KIAIOSFODNN7EXAMPLE at postgres://app:s3cr3tpw\u0040db/x"}]}}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"curl -H \u0067hp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8","password":"hunter2"}}]}}'
    printf '%s\n' '{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"export API_KEY=value"}]}}'
    printf '%s\n' '{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"{\"aws_secret_access_key\": \"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\"}"}]}}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"split ghp_A1b2C3d4E5f6G7\u200bh8I9j0K1l2M3n4O5p6Q7r8"}]}}'
    printf '%s\n' '-----BEGIN OPENSSH PRIVATE KEY-----'
    printf '%s\n' 'b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW'
    printf '%s\n' 'QyNTUxOQAAACDk0f2mW1sG9W0bxlq3pn6lKJ5Ym3bW4w2VfQ9R1s8LQAAAAJgAAAAA'
    printf '%s\n' '-----END OPENSSH PRIVATE KEY-----'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"last \u0067hp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8\nmore"}]}}'
    ;;
  nested)
    # JSON in JSON two and three levels deep, escapes after a stray quote, numbers in a
    # tool's input, and a failure whose standard error holds escapes.
    printf '%s\n' '{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"{\"log\":\"done\\n\\u0067hp_N3st3dT0k3nAbCdEfGhIjKlMnOp\"}"}]}}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"cfg {\"db\":\"{\\\"url\\\":\\\"postgres:\\\\\\/\\\\\\/app:Pw0rdL3v3l3x@db\\\"}\"}"}]}}'
    printf '%s\n' 'say " then {\"k\":\"a\\n\u0067hp_Str4yQu0t3T0k3nAbCdEfGhIj\"}'
    printf '%s\n' '{"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"tu2","name":"Pay","input":{"card":4111111111111111,"api_token":987654321012}}]}}'
    printf '%s\n' 'error: {"detail":"bad token\n\u0067hp_Std3rrT0k3nAbCdEfGhIjKlMn"}' >&2
    exit 2
    ;;
  fail)
    printf '%s\n' 'partial output'
    i=1
    while [ $i -le 10 ]; do
      echo "problem $i" >&2
      echo "   " >&2
      i=$((i + 1))
    done
    printf '%s\n' 'auth failed for ghp_abcdefghijklmnopqrstuvwxyz0123456789' >&2
    exit 3
    ;;
  sleep)
    printf '%s\n' 'started'
    sleep 30
    ;;
  cwd)
    pwd
    ;;
  signal)
    kill -9 $$
    ;;
  pids:*)
    # Writes its pids to the file, then waits.
    start_children_and_write_pids "${prompt#pids:}"
    printf '%s\n' 'started'
    wait
    ;;
  tree:*)
    # Leaves a tree behind, then waits without a word.
    start_tree_and_write_pids "${prompt#tree:}"
    printf '%s\n' 'started'
    wait
    ;;
  tree-done:*)
    # Leaves a tree behind and ends at once with success.
    start_tree_and_write_pids "${prompt#tree-done:}"
    printf '%s\n' 'started'
    exit 0
    ;;
  tree-fail:*)
    # Leaves a tree behind and ends at once with a failure.
    start_tree_and_write_pids "${prompt#tree-fail:}"
    echo 'tree failed' >&2
    exit 3
    ;;
  flood-pids:*)
    # Writes its pids to the file, then floods its output instead of waiting.
    start_children_and_write_pids "${prompt#flood-pids:}"
    yes "$(head -c 1000 /dev/zero | tr '\0' a)"
    ;;
  replay:*)
    # Writes a recorded transcript: the folder's "out" to standard output, its "err" to
    # standard error, and exits with the status in its "exit".
    dir="${prompt#replay:}"
    cat "$dir/out"
    cat "$dir/err" >&2
    exit "$(cat "$dir/exit")"
    ;;
  flood)
    # Writes lines of 1000 characters as fast as the pipe takes them, forever.
    yes "$(head -c 1000 /dev/zero | tr '\0' a)"
    ;;
  *)
    echo "unknown prompt: $prompt" >&2
    exit 2
    ;;
esac
