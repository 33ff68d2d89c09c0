# shellcheck shell=bash
# velk_copy_tree DIR: copies the tree as git sees it into DIR: committed files,
# uncommitted changes and new files that are not ignored; not build/. Outside a
# git checkout, everything but build/ and .git. Source it; run from the root.
velk_copy_tree() {
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Files deleted but not yet committed stay out.
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf - | tar -C "$1" -xf -
  else
    tar --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
  fi
}
