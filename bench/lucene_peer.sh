# Sourced by the peer scripts: compiles a Lucene peer against the installed
# Lucene core jar.
#
# compile_lucene_peer SOURCE CLASSES_DIR
#   Finds the core jar (/usr/share/java/lucene8-core.jar or
#   lucene-core*.jar), compiles SOURCE into CLASSES_DIR and sets
#   LUCENE_PEER_CP to the class path of a run (CLASSES_DIR and the jar).
#   Installs nothing: without the jar, java or javac it says so and answers
#   1, LUCENE_PEER_CP left empty. A peer that does not compile ends the
#   script.
compile_lucene_peer() {
  local source=$1 classes=$2 jar="" j
  LUCENE_PEER_CP=""
  for j in /usr/share/java/lucene8-core.jar /usr/share/java/lucene-core*.jar; do
    if [ -f "$j" ]; then
      jar=$j
      break
    fi
  done
  if [ -z "$jar" ]; then
    echo "note: no Lucene core jar in /usr/share/java (lucene8-core.jar, lucene-core*.jar), Lucene skipped" >&2
    return 1
  fi
  if ! command -v javac >/dev/null || ! command -v java >/dev/null; then
    echo "note: java or javac not found, Lucene skipped" >&2
    return 1
  fi
  mkdir -p "$classes"
  javac -nowarn -d "$classes" -cp "$jar" "$source" || exit 1
  LUCENE_PEER_CP="$classes:$jar"
}
