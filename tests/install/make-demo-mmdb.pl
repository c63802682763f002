#!/usr/bin/perl
# Writes a MaxMind DB file in the vendor's City layout (ip_version 6, IPv4 at ::/96 and
# aliased at ::ffff:0:0/96, 2002::/16 and 2001::/32, a country and a city in each record)
# from 'first,last,code' range CSV files, with the maintained writer
# MaxMind::DB::Writer::Tree (Debian's libmaxmind-db-writer-perl): the demo's GeoIP data as
# the vendor's update client would leave it in /var/lib/GeoIP.
# Usage: make-demo-mmdb.pl OUTPUT.mmdb RANGES.csv...
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $output = shift;
die "usage: $0 OUTPUT.mmdb RANGES.csv...\n" unless defined $output && @ARGV;

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 28,
    database_type            => 'GeoLite2-City',
    languages                => ['en'],
    description              => { en => 'abnormal_login demo data in the GeoLite2 City layout' },
    map_key_type_callback    => sub {
        my $key = shift;
        return $key =~ /^(country|registered_country|continent|city|names)$/ ? 'map' : 'utf8_string';
    },
    alias_ipv6_to_ipv4       => 1,
    remove_reserved_networks => 0,
);
for my $csv (@ARGV) {
    open my $in, '<', $csv or die "$csv: $!\n";
    while (my $line = <$in>) {
        chomp $line;
        next if $line =~ /^\s*$/;
        my ($first, $last, $code) = split /,/, $line;
        ($first, $last) = ("::$first", "::$last") if $first =~ /^\d+\.\d+\.\d+\.\d+$/;
        $tree->insert_range($first, $last, {
            continent          => { code => 'EU', names => { en => 'Europe' } },
            country            => { iso_code => $code, names => { en => "country $code" } },
            registered_country => { iso_code => $code },
            city               => { names => { en => "a city in $code" } },
        });
    }
    close $in;
}
open my $out, '>:raw', $output or die "$output: $!\n";
$tree->write_tree($out);
close $out or die "$output: $!\n";
