#!/usr/bin/perl
# convert_tnef.pl FILE - reads a TNEF file with Convert::TNEF, every checksum checked, and prints
# one line per attachment: its long name and data length. Exits non-zero when it is refused.
# The engine's processed marker (attribute 0x0001A809) is not in the reader's table of known
# attributes, so it is given a name there; every other rule of the reader applies as it stands.
use strict;
use warnings;
use Convert::TNEF;

$Convert::TNEF::att_name{pack("V", 0x0001A809)} = "DrelmMarker";
my $tnef = Convert::TNEF->read_in($ARGV[0], { output_to_core => "ALL", ignore_checksum => 0 })
  or die "refused: $Convert::TNEF::errstr\n";
printf "%s\t%d\n", $_->longname // "", length($_->data // "") for $tnef->attachments;
$tnef->purge;
