# Folders the project's scripts make for their own use. Such a folder holds the file
# .orvane-made (a Wine prefix that wine-run.sh made holds .orvane-ready); a script removes
# a folder only when it holds that mark, and otherwise stops with a message instead of
# removing what someone else put there.
#   . scripts/ownfolder.sh
#   own_folder_fresh DIR    DIR made empty and marked for this script's use (an empty
#                           folder already there is marked, not removed)
#   own_folder_remove DIR   DIR removed (nothing when it is missing)
ORVANE_MADE=.orvane-made

own_folder_is_ours() {
  [ -d "$1" ] && [ ! -L "$1" ] && { [ -f "$1/$ORVANE_MADE" ] || [ -f "$1/.orvane-ready" ]; }
}

own_folder_remove() {
  [ -e "$1" ] || [ -L "$1" ] || return 0
  if ! own_folder_is_ours "$1"; then
    echo "$(basename "$0"): $1 was not made by this project's scripts (it holds no" \
      "$ORVANE_MADE); it is left as it is: remove it yourself or choose another folder" >&2
    exit 1
  fi
  rm -rf -- "$1"
}

own_folder_fresh() {
  if [ -d "$1" ] && [ ! -L "$1" ] && [ -z "$(ls -A -- "$1")" ]; then
    : >"$1/$ORVANE_MADE"
    return 0
  fi
  own_folder_remove "$1"
  mkdir -p -- "$1"
  : >"$1/$ORVANE_MADE"
}
