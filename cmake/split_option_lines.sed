# help2man ends an option's tag where a run of two spaces begins its
# description. Where one space follows the option's value, as in
# "--enrich-timeout-s <n> max wait for enrichment", the description's first
# words would stay in the tag: they go to the line after it, where they belong.
s/^\(\\fB.*\\fR <[^>]*>\) \(.*\)$/\1\
\2/
