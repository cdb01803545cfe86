#!/usr/bin/perl
# Writes a GeoIP database of the size of a real country database for the benchmarks, to the file
# named first: every IPv4 /16 and, within them, 100,000 /24s and 20,000 IPv6 /32s (in 2a00::/8), each given
# one of 250 made-up countries (the same file for the same seed, the second argument, default 1).
# Needs MaxMind::DB::Writer (Debian: libmaxmind-db-writer-perl). A few seconds.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $out = shift or die "usage: country_db.pl OUT.mmdb [SEED]\n";
srand( shift // 1 );
my %types = (
    country  => 'map',
    iso_code => 'utf8_string',
    names    => 'map',
    en       => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 24,
    database_type            => 'Breakout-Bench-Country',
    languages                => ['en'],
    description              => { en => 'made-up countries for the benchmarks of breakout' },
    map_key_type_callback    => sub { $types{ $_[0] } },
    alias_ipv6_to_ipv4       => 1,
    remove_reserved_networks => 0,
    merge_strategy           => 'none',
);
$tree->_set_build_epoch(1798761600);
my @countries;
for my $k ( 0 .. 249 ) {
    my $code = chr( 65 + int( $k / 26 ) ) . chr( 65 + $k % 26 );
    push @countries, { iso_code => $code, names => { en => "Country $code" } };
}
for my $a ( 0 .. 255 ) {
    for my $b ( 0 .. 255 ) {
        $tree->insert_network( "$a.$b.0.0/16", { country => $countries[ int rand 250 ] } );
    }
}
for ( 1 .. 100000 ) {
    my ( $a, $b, $c ) = ( int rand 256, int rand 256, int rand 256 );
    $tree->insert_network( "$a.$b.$c.0/24", { country => $countries[ int rand 250 ] } );
}
for ( 1 .. 20000 ) {
    my $net = sprintf '2a%02x:%04x::/32', int rand 256, int rand 65536;
    $tree->insert_network( $net, { country => $countries[ int rand 250 ] } );
}
open my $fh, '>:raw', $out or die "$out: $!\n";
$tree->write_tree($fh);
close $fh or die "$out: $!\n";
