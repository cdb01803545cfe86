#!/usr/bin/perl
# Writes the tests' GeoIP database, a MaxMind DB file of a few documentation networks, to the
# file named first (with "other" second: the same networks with no country in any record, as a
# database of other things has); exits 3 when MaxMind::DB::Writer (Debian:
# libmaxmind-db-writer-perl) is absent, so that a test can skip.
use strict;
use warnings;

BEGIN {
    unless (eval { require MaxMind::DB::Writer::Tree; 1 }) {
        print STDERR "MaxMind::DB::Writer::Tree is not installed\n";
        exit 3;
    }
}

my $out = shift or die "usage: country_db.pl OUT.mmdb [other]\n";
my $other = ( shift // '' ) eq 'other';
my %types = (
    country            => 'map',
    registered_country => 'map',
    iso_code           => 'utf8_string',
    names              => 'map',
    en                 => 'utf8_string',
    de                 => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 24,
    database_type            => 'Breakout-Test-Country',
    languages                => ['en'],
    description              => { en => 'the countries of the tests of breakout' },
    map_key_type_callback    => sub { $types{ $_[0] } },
    alias_ipv6_to_ipv4       => 1,
    remove_reserved_networks => 0,
);
# 2027-01-01, so that the file, and what the overview says of it, is the same every time.
$tree->_set_build_epoch(1798761600);

my %country = (
    DE => { iso_code => 'DE', names => { en => 'Germany', de => 'Deutschland' } },
    FR => { iso_code => 'FR', names => { en => 'France' } },
    JP => { iso_code => 'JP', names => { en => 'Japan' } },
    BR => { iso_code => 'BR' },    # a code and no English name
);
if ($other) {
    $tree->insert_network( '192.0.2.0/24', { registered_country => $country{DE} } );
    write_out();
    exit 0;
}
$tree->insert_network('192.0.2.0/24',    { country => $country{DE} });
$tree->insert_network('198.51.100.0/24', { country => $country{FR} });
# Half of 203.0.113.0/24: the other half is not in the database.
$tree->insert_network('203.0.113.0/25',  { country => $country{JP} });
$tree->insert_network('2001:db8:1::/48', { country => $country{DE} });
$tree->insert_network('2001:db8:2::/48', { country => $country{BR} });
# A network placed in no country, only registered to one: unknown, never that one.
$tree->insert_network('100.64.0.0/16',   { registered_country => $country{FR} });

write_out();

sub write_out {
    open my $fh, '>:raw', $out or die "$out: $!\n";
    $tree->write_tree($fh);
    close $fh or die "$out: $!\n";
}
