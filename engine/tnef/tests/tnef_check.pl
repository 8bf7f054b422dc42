#!/usr/bin/perl
# tnef_check.pl FILE - reads a TNEF file with Convert::TNEF, checksums checked, and prints one
# line per attachment: its long name and data length. Exits non-zero when the file is refused.
use strict;
use warnings;
use Convert::TNEF;

my $tnef = Convert::TNEF->read_in($ARGV[0], { output_to_core => 'ALL', ignore_checksum => 0 })
  or die "refused: $Convert::TNEF::errstr\n";
for my $attachment ($tnef->attachments) {
  my $data = $attachment->data;
  printf "%s\t%d\n", ($attachment->longname // ''), length($data // '');
}
$tnef->purge;
