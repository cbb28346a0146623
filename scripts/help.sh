# Sourced first by the scripts: -h or --help prints the calling script's
# header comment (its purpose and usage) and exits 0, doing nothing else.
case ${1:-} in
  -h | --help)
    sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0
    ;;
esac
