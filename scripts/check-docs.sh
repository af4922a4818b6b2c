#!/usr/bin/env bash
# Fails when a document names a repository path that does not exist: the
# README, docs/*.md and every folder's README.md are read for paths in
# backticks and link targets that look like repository paths (folder/,
# folder/file.ext, or anything under a top folder of the repository; a
# "*" matches as in the shell). A folder README's paths are taken relative
# to its folder first, then to the top. Paths with placeholders (<id>,
# $HOME, DIR/...), absolute paths and build/ outputs are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

docs=$( (ls README.md docs/*.md; git ls-files -co --exclude-standard -- '*/README.md') | sort -u)
missing=$(perl -e '
    use File::Basename;
    my %top = map { s{/$}{}r => 1 } grep { -d } glob("*/");
    my $ext = qr/\.(h|cpp|cc|c|md|sh|txt|cmake|supp|json|conf|png|py|in|cfg)$/;
    sub exists_from { my ($base, $p) = @_; for my $q ($p, "$p.h", "$p.cpp") { my @m = glob($base . $q); return 1 if @m && -e $m[0] } return 0 }
    for my $doc (@ARGV) {
        open(my $in, "<", $doc) or die "$doc: $!";
        my $dir = dirname($doc) eq "." ? "" : dirname($doc) . "/";
        my $n = 0;
        while (my $line = <$in>) {
            ++$n;
            my @names = ($line =~ /`([^`]+)`/g, $line =~ /\]\(([^)\s]+)\)/g);
            for my $name (@names) {
                $name =~ s/#.*//;
                next unless $name =~ m{^[a-z0-9_.*-]+(/[a-z0-9_.*-]+)*/?$} && $name =~ m{/};
                next if $name =~ m{^(build|\.)/} || $name =~ m{^\.\.?/};
                my ($first) = split m{/}, $name;
                next unless $name =~ m{/$} || $name =~ $ext || $top{$first};
                next if ($dir ne "" && exists_from($dir, $name)) || exists_from("", $name);
                print "$doc:$n: $name\n";
            }
        }
        close($in);
    }' $docs)
if [ -n "$missing" ]; then
    printf '%s\n' "$missing" >&2
    echo "a document names a path that does not exist: mend the path or the text" >&2
    exit 1
fi
