#!/usr/bin/env bash
# Fails when the result of a send is thrown away without a reason: each
# "(void)...send(" statement in a tracked .h/.cpp file needs a comment on
# its line or on the line above saying why ignoring the result is right
# there (e.g. "a closed channel ends the session on its own").
set -euo pipefail
cd "$(dirname "$0")/.."

bare=$(git ls-files -z -- '*.h' '*.cpp' | xargs -0 -r perl -e '
    for my $file (@ARGV) {
        open(my $in, "<", $file) or die "$file: $!";
        my @lines = <$in>;
        close($in);
        my $text = join("", @lines);
        # A cast to void whose statement (up to its semicolon) calls a
        # function whose name ends in "send".
        while ($text =~ /\(void\)[^;]*?send\(/g) {
            my $line = substr($text, 0, $-[0]) =~ tr/\n//;
            my $here = $lines[$line];
            my $above = $line > 0 ? $lines[$line - 1] : "";
            next if $here =~ m{//|/\*};
            next if $above =~ m{^\s*(//|/?\*)} || $above =~ m{\*/\s*$};
            printf("%s:%d: %s", $file, $line + 1, $here =~ s/^\s+//r);
        }
    }')
if [ -n "$bare" ]; then
    printf '%s\n' "$bare" >&2
    echo "a discarded send needs a reason: a comment on its line or the line above" >&2
    exit 1
fi
