# Sourced by db-login.sh: reads a setting of an env file the way systemd reads the
# file of EnvironmentFile=, so that a value means the same to the units and to the
# scripts run by hand.
#
# The rules, those of systemd 252:
#   - A line is NAME=value; blanks around NAME, after "=" and at the end of the
#     value are dropped. A line that starts with "#" or ";" is a comment; elsewhere
#     both are part of the value.
#   - Outside quotes a backslash is dropped and keeps the next character as it is
#     ("\ " a blank that stays, "\\" one backslash); at the end of a line it joins
#     the next line.
#   - 'single quotes' keep everything up to the next single quote as written, line
#     feeds included; in "double quotes" \" \\ \` \$ stand for the character, any
#     other backslash stays, and a backslash at the end of a line joins the next.
#     Quoted and unquoted parts follow each other without a blank between.
#   - The last line of a NAME wins. A NAME or value that is not valid UTF-8 makes
#     systemd refuse the whole file, and so it is refused here.

# Sets the variable VAR to the value that the env file FILE gives NAME. Status 1 when
# the file gives none, 2 when it is refused.
env_file_value() {
  local file=$1 name=$2 LC_ALL=C
  local text='' key='' value='' state=pre_key key_blanks=-1 value_blanks=-1
  local found=0 unfit=0 result='' c i
  IFS= read -r -d '' text <"$file" || true

  # A finished NAME=value: the blanks at the end of the key and, outside quotes, of
  # the value dropped.
  env_file_push() {
    ((key_blanks < 0)) || key=${key:0:key_blanks}
    if [[ $state == value ]] && ((value_blanks >= 0)); then value=${value:0:value_blanks}; fi
    if ! iconv -f UTF-8 -t UTF-8 <<<"$key=$value" >/dev/null 2>&1; then
      unfit=1
    elif [[ $key == "$name" ]]; then
      found=1 result=$value
    fi
    key='' value=''
  }

  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $state in
      pre_key)
        if [[ $c == [\#\;] ]]; then
          state=comment
        elif [[ $c != [$' \t\n\r'] ]]; then
          state=key key=$c key_blanks=-1
        fi
        ;;
      key)
        if [[ $c == [$'\n\r'] ]]; then
          state=pre_key key=''
        elif [[ $c == = ]]; then
          state=pre_value value_blanks=-1
        else
          if [[ $c != [[:blank:]] ]]; then
            key_blanks=-1
          elif ((key_blanks < 0)); then
            key_blanks=${#key}
          fi
          key+=$c
        fi
        ;;
      pre_value)
        case $c in
          [$'\n\r'])
            env_file_push
            state=pre_key
            ;;
          "'") state=single ;;
          '"') state=double ;;
          '\') state=value_escape ;;
          [[:blank:]]) ;;
          *) state=value value+=$c ;;
        esac
        ;;
      value)
        case $c in
          [$'\n\r'])
            env_file_push
            state=pre_key
            ;;
          '\') state=value_escape value_blanks=-1 ;;
          *)
            if [[ $c != [[:blank:]] ]]; then
              value_blanks=-1
            elif ((value_blanks < 0)); then
              value_blanks=${#value}
            fi
            value+=$c
            ;;
        esac
        ;;
      value_escape)
        state=value
        [[ $c == [$'\n\r'] ]] || value+=$c
        ;;
      single)
        if [[ $c == "'" ]]; then state=pre_value; else value+=$c; fi
        ;;
      double)
        case $c in
          '"') state=pre_value ;;
          '\') state=double_escape ;;
          *) value+=$c ;;
        esac
        ;;
      double_escape)
        state=double
        case $c in
          ['"\`$']) value+=$c ;;
          $'\n') ;;
          *) value+="\\$c" ;;
        esac
        ;;
      comment)
        if [[ $c == '\' ]]; then
          state=comment_escape
        elif [[ $c == [$'\n\r'] ]]; then
          state=pre_key
        fi
        ;;
      comment_escape) state=comment ;;
    esac
  done
  case $state in pre_value | value | value_escape | single | double | double_escape) env_file_push ;; esac
  unset -f env_file_push

  ((unfit == 0)) || return 2
  ((found)) || return 1
  printf -v "$3" '%s' "$result"
}
