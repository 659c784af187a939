#!/usr/bin/perl
# Whether the X server DISPLAY names answers: the check the application makes
# at start (app/DisplayAnswers.cpp), for run.sh, which must tell before it
# sets up and builds. It sends the X connection's first message and waits up
# to 5 seconds for the first byte of any reply (a refusal to let us in is an
# answer too). With DISPLAY unset or empty the application opens ":0.0"; run.sh
# refuses those itself. A form this does not know (DECnet, IPv6 literals) is
# left to the application.
# Exit 0: it answers (or the form is unknown); 1: nothing there; 2: no answer.
# On 1 and 2 the reason is printed, as the application words it.
use strict;
use warnings;
use Socket qw(AF_UNIX AF_UNSPEC SOCK_STREAM pack_sockaddr_un getaddrinfo);

my $seconds = 5;
my $named = $ENV{DISPLAY};
my $name = (defined $named && $named ne '') ? $named : ':0.0';

sub connect_local {
    my ($path, $abstract) = @_;
    for my $pass ($abstract ? (0, 1) : (1)) {
        socket(my $s, AF_UNIX, SOCK_STREAM, 0) or return undef;
        my $address = pack_sockaddr_un($pass == 0 ? "\0$path" : $path);
        return $s if connect($s, $address);
        close $s;
    }
    return undef;
}

sub connect_tcp {
    my ($host, $port) = @_;
    my ($err, @found) = getaddrinfo($host, $port, { socktype => SOCK_STREAM, family => AF_UNSPEC });
    return undef if $err;
    for my $a (@found) {
        socket(my $s, $a->{family}, $a->{socktype}, $a->{protocol}) or next;
        return $s if connect($s, $a->{addr});
        close $s;
    }
    return undef;
}

# 'unknown', 'nothing', 'unanswered' or 'answered'.
sub reach {
    return 'unknown' unless $name =~ /^(.*):(\d{1,5})(?:\.\d+)?$/;
    my ($host, $number) = ($1, $2);
    my $protocol = '';
    if ($host ne '' && substr($host, 0, 1) ne '/' && $host =~ m{^([^/]*)/(.*)$}) {
        ($protocol, $host) = ($1, $2);
    }
    return 'unknown' if $host =~ /:/;

    my $s;
    if ($host ne '' && substr($host, 0, 1) eq '/') {
        $s = connect_local($host, 0);
    } elsif (($host eq '' || $host eq 'unix') && ($protocol eq '' || $protocol eq 'unix' || $protocol eq 'local')) {
        $s = connect_local("/tmp/.X11-unix/X$number", 1);
    } elsif ($protocol eq '' || $protocol eq 'tcp' || $protocol eq 'inet' || $protocol eq 'inet6') {
        return 'nothing' if $number > 65535 - 6000;
        $s = connect_tcp($host eq '' ? 'localhost' : $host, 6000 + $number);
    } else {
        return 'unknown';
    }
    return 'nothing' unless $s;

    my $setup = pack('a1 x C x v v v x2', 'l', 11, 0, 0, 0);
    return 'unanswered' unless defined send($s, $setup, 0);
    my $vector = '';
    vec($vector, fileno($s), 1) = 1;
    return 'unanswered' unless select(my $ready = $vector, undef, undef, $seconds) > 0;
    my $first = '';
    return (defined sysread($s, $first, 1) && length $first == 1) ? 'answered' : 'unanswered';
}

my $reached = eval {
    local $SIG{ALRM} = sub { die "bound\n" };
    alarm($seconds + 1);
    my $r = reach();
    alarm(0);
    $r;
} // 'unanswered';

exit 0 if $reached eq 'answered' || $reached eq 'unknown';

my $which = !defined $named ? 'DISPLAY is not set' : $named eq '' ? 'DISPLAY is empty' : "DISPLAY is \"$named\"";
if ($reached eq 'nothing') {
    print $which, ($named // '') eq '' ? "; \"$name\" was tried" : '', "\n";
    exit 1;
}
print $which, ($named // '') eq '' ? "; \"$name\"" : ', which', " did not answer within $seconds seconds\n";
exit 2;
